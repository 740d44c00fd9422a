// The native program's frame: the main window, start-up, the menu commands, the focus rule and
// the exit sequence, with the same decisions as the Win32 program (window_win32.cpp,
// startup_win32.cpp, menus_win32.cpp, dialogs_win32.cpp), on the menu state of menu_table.h.
#include <cstdlib>
#include <cstring>

#include "app/menu_commands.h"
#include "app/menu_table.h"
#include "app/platform_gtk.h"
#include "app/resource.h"
#include "platform/seam.h"
#include "app/status_options.h"
#include "input/keyboard.h"
#include "record/recorder.h"
#include "screen/grid.h"
#include "serial/port.h"
#include "serial/reconnect.h"
#include "serial/reconnect_posix.h"
#include "settings/config_commands.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/work_area.h"
#include "strings/editors.h"

namespace {

bool ended = false;

// Stage codes left in errorCount when start-up fails (as startup_win32.h).
constexpr uint32_t kStageNoFreePort = 1;
constexpr uint32_t kStageConfiguration = 2;
constexpr uint32_t kStageIllegalPort = 3;

int firstEnabledPort(int first) {
  for (int position = first; position < kPortCount; ++position) {
    if ((menuState[MENU_PORT][position] & MENU_GRAYED) == 0) return position;
  }
  return -1;
}

// The configuration, the probe of the ports, the port choice, the check marks, the title and
// the first opening. 1 when the port is open; 0 with the stage in errorCount.
int startup() {
  workArea->configPath[0] = '\0';
  applyDefaultConfiguration();
  loadConfiguration();
  state.recordingKind = 0;
  state.frozen = 0;

  state.errorCount = kStageNoFreePort;
  if (enumeratePorts() == 0) return 0;
  int chosen = -1;
  if (settings.portIndex < kPortCount) chosen = firstEnabledPort(settings.portIndex);
  if (chosen < 0) {
    settings.portIndex = 0;
    chosen = firstEnabledPort(0);
  }
  state.errorCount = kStageIllegalPort;
  if (chosen < 0) return 0;
  settings.portIndex = static_cast<uint8_t>(chosen);
  menuCheck(MENU_PORT, settings.portIndex, true);
  menuCheck(MENU_BAUD, settings.baudIndex, true);
  menuCheck(MENU_DATA, settings.dataBitsIndex, true);
  menuCheck(MENU_DATA, settings.parityIndex + DATA_PARITY_POSITION, true);
  menuCheck(MENU_DATA, settings.stopBitsIndex + DATA_STOP_BITS_POSITION, true);
  if (settings.dtrOn == 1) menuCheck(MENU_CONTROL, 0, true);
  if (settings.rtsOn == 1) menuCheck(MENU_CONTROL, 1, true);
  menuCheck(MENU_DISPLAY, state.screenMode, true);
  refreshMenu();
  updateTitle(TITLE_SUMMARY);
  // A chosen port that opened for the probe but not now fails as on Win32, under stage 2.
  state.errorCount = kStageConfiguration;
  return openPort(settings.portIndex);
}

void showStartupFailure(uint32_t stage) {
  const char* text = nullptr;
  switch (stage) {
    case kStageNoFreePort: text = "NO FREE COMM PORT"; break;
    // Stage 2 comes only from the first opening here: the menu is no platform's to fail.
    case kStageConfiguration: text = "WINDOWS CONFIGURATION PROBLEM"; break;
    case kStageIllegalPort: text = "ILLEGAL COMM PORT"; break;
    default: return;
  }
  showMessage(text);
  exitProgram();
}

}  // namespace

int selectedPosition(uint16_t number) {
  uint16_t found = menuSelect(number);
  if (found == 0xFFFF) return -1;
  return found & 0xFF;
}

int toggleModemLine(uint16_t number) {
  if (number != CMD_DTR && number != CMD_RTS) return 0;
  int position = number == CMD_DTR ? 0 : 1;
  int on = (menuState[MENU_CONTROL][position] & MENU_CHECKED) ? 0 : 1;
  menuCheck(MENU_CONTROL, position, on != 0);
  if (number == CMD_DTR) {
    settings.dtrOn = on;
  } else {
    settings.rtsOn = on;
  }
  return 1;
}

namespace {

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  exitProgram();
  return TRUE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  if (ended) return TRUE;
  // Every key is the terminal's: nothing goes on to GTK (F10 would open the menu bar).
  return handleKeyPress(event);
}

gboolean onKeyRelease(GtkWidget*, GdkEventKey* event, gpointer) {
  if (ended) return TRUE;
  return handleKeyRelease(event);
}

gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer) {
  if (ended || state.ready != 1) return FALSE;
  showCaret(true);
  if (settings.releaseWhenMinimized == 1 && !portIsOpen()) reopenPort();
  return FALSE;
}

// A modal window of the program (a message box, a file dialog, STATUS) takes the key events
// while it is up, even where the main window keeps the input focus (no window manager, or one
// that leaves it): a key pressed before it opened (Alt of Alt+L) is let go there, so what the
// main window remembers as held is forgotten, as at a focus change.
void onGrabNotify(GtkWidget*, gboolean, gpointer) { forgetKeys(); }

gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer) {
  forgetKeys();
  if (ended || state.ready != 1) return FALSE;
  showCaret(false);
  if (settings.releaseWhenMinimized == 1) closePort();
  return FALSE;
}

// The first window shows the whole grid with the menu bar when the screen's work area has
// room for it; otherwise it takes the work area and the scroll bars serve.
void fitWindowToGrid(GtkWidget* window, GtkWidget* content) {
  // Measured shown (a hidden widget asks for no room), before the window is.
  gtk_widget_show_all(content);
  int menuHeight = 0;
  gtk_widget_get_preferred_height(menuBar, nullptr, &menuHeight);
  int width = gridPixelWidth();
  int height = gridPixelHeight() + menuHeight;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    if (width > work.width || height > work.height) {
      // Room for the scroll bars within the work area.
      if (width > work.width) width = work.width;
      if (height > work.height) height = work.height;
    }
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
}

gboolean exitSoon(gpointer) {
  exitProgram();
  return G_SOURCE_REMOVE;
}

// The timer of the wait for a lost port (serial/reconnect_posix.h); 0 when it does not run.
guint reconnectTimer = 0;

gboolean onReconnectTick(gpointer) {
  if (ended) {
    reconnectTimer = 0;
    return G_SOURCE_REMOVE;
  }
  onReconnectTimer();  // may stop the timer (reconnectTimer 0 then)
  return reconnectTimer != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

void windowStartReconnectTimer() {
  if (reconnectTimer == 0)
    reconnectTimer = g_timeout_add(kReconnectInterval, onReconnectTick, nullptr);
}

void windowStopReconnectTimer() {
  // (Also from within its own tick: GLib then destroys the source once the tick returns.)
  if (reconnectTimer != 0) g_source_remove(reconnectTimer);
  reconnectTimer = 0;
}

bool programEnded() { return ended; }

GtkWidget* createMainWindow() {
  memcpy(workArea->windowTitle, programTitle, sizeof workArea->windowTitle);
  state.ready = 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  mainWindow = window;
  gtk_window_set_title(GTK_WINDOW(window), workArea->windowTitle);
  gtk_window_set_icon_name(GTK_WINDOW(window), "talvo");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), buildMenuBar(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), createGridArea(), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(onKeyRelease), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(onFocusIn), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(onFocusOut), nullptr);
  g_signal_connect(window, "grab-notify", G_CALLBACK(onGrabNotify), nullptr);
  fitWindowToGrid(window, box);
  gtk_widget_show_all(window);
  // Shown and painted blank before start-up, as the Win32 program is.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (state.ready == 1) {
    state.ready = startup();
    if (state.ready == 1) return window;
  }
  showStartupFailure(state.errorCount);
  return window;
}

void exitProgram() {
  if (ended) return;
  ended = true;
  state.ready = 0;
  stopRecording();
  // closePort returns once the reader has ended; the send and the log end after it, so the
  // log holds every byte that came.
  closePort();
  endExtras();
  endModalWindows();
  // A failed start ends before the main loop runs.
  if (gtk_main_level() > 0) gtk_main_quit();
}

int runCommand(uint16_t number) {
  if (ended) return 0;
  WindowRef window = mainWindow;
  if (handleSettingsCommand(number, window)) {
    // PORT, BAUD, DATA, CONTROL, DISPLAY and the editors: decided in the core.
  } else if (number == CMD_RECORD) {
    startRecording(window);
  } else if (number == CMD_LOAD_CONFIGURATION) {
    configurationDialog(0);
  } else if (number == CMD_SAVE_CONFIGURATION) {
    configurationDialog(1);
  } else if (number == CMD_EXIT) {
    // As the posted WM_DESTROY: the exit sequence runs once this command has returned.
    g_idle_add(exitSoon, nullptr);
  } else if (number == CMD_STATUS) {
    runStatusDialog();
  } else if (number == CMD_HELP) {
    showHelp();
  } else if (number == CMD_ABOUT) {
    runAboutDialog();
  } else {
    return 0;
  }
  if (!ended) refreshMenu();
  return 1;
}

void platformShowSettingsInMenus() {
  menuSelect(static_cast<uint16_t>(CMD_PORT_FIRST + settings.portIndex));
  menuSelect(static_cast<uint16_t>(CMD_BAUD_FIRST + settings.baudIndex));
  menuSelect(static_cast<uint16_t>(CMD_DATA_BITS_FIRST + settings.dataBitsIndex));
  menuSelect(static_cast<uint16_t>(CMD_PARITY_FIRST + settings.parityIndex));
  menuSelect(static_cast<uint16_t>(CMD_STOP_BITS_FIRST + settings.stopBitsIndex));
  if (settings.displayMode <= PRINTER) {
    menuSelect(static_cast<uint16_t>(CMD_DISPLAY_FIRST + settings.displayMode));
  }
  menuCheck(MENU_CONTROL, 0, settings.dtrOn == 1);
  menuCheck(MENU_CONTROL, 1, settings.rtsOn == 1);
  refreshMenu();
}
