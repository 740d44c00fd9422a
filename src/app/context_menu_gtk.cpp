// The mouse in the screen area and the right-click menu of our own, on GTK, with the same
// decisions as the Win32 program (context_menu_win32.cpp): a left drag selects running lines,
// with Ctrl held a block; the right button opens Copy, Copy as hex, Paste, Select all, Send
// file... / Stop sending, Log to file... / Stop log. The core decides everything
// (screen/selection.h, input/paste.h, serial/file_sender.h, record/session_log.h); this file
// reads the mouse, shows the menu and the file dialogs, and talks to the clipboard.
//
// The clipboard is GTK's CLIPBOARD selection, in UTF-8: Copy's UTF-16 text is converted, and
// Paste's text converted back before pasteText. Both clipboard questions are asked without a
// nested main loop (the owner may be slow or gone): the menu opens once the clipboard has
// said whether it holds text (Paste is grayed otherwise), and Paste sends once the text came.
//
// Menu commands run from an idle callback after the menu has closed, as the Win32 program
// runs them after TrackPopupMenu returns: the file dialogs then run their loops outside the
// menu's signal emission. A click alone sends and changes nothing.
//
// Window thread only; nothing acts unless state.ready is 1 and the program has not ended.
#include <cstring>
#include <vector>

#include "app/platform_gtk.h"
#include "input/paste.h"
#include "record/session_log.h"
#include "screen/grid.h"
#include "screen/selection.h"
#include "serial/file_sender.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

enum ExtrasCommand : unsigned {
  EXTRA_COPY = 1,
  EXTRA_COPY_HEX,
  EXTRA_PASTE,
  EXTRA_SELECT_ALL,
  EXTRA_SEND_FILE,
  EXTRA_STOP_SENDING,
  EXTRA_LOG_TO_FILE,
  EXTRA_STOP_LOG,
};

GtkWidget* shownMenu = nullptr;
// The right press waiting for the clipboard's answer (the menu's position); null when none.
GdkEvent* menuTrigger = nullptr;
guint timerId = 0;
guint timerInterval = 0;

bool acting() { return state.ready == 1 && workArea != nullptr && !programEnded(); }

bool inEditor() { return state.screenMode >= STRINGS_EDITOR; }

GtkClipboard* clipboard() {
  return gtk_clipboard_get_for_display(gtk_widget_get_display(mainWindow),
                                       GDK_SELECTION_CLIPBOARD);
}

uint32_t scrollCount() {
  uint8_t text[kScreenCols], attributes[kScreenCols];
  uint32_t scrolled = 0;
  copyGridRows(0, 0, text, attributes, nullptr, &scrolled);
  return scrolled;
}

void repaint() {
  if (gridArea != nullptr) gtk_widget_queue_draw(gridArea);
}

void copySelection(bool hex) {
  static uint8_t text[kScreenRows * kScreenCols];
  static uint8_t attributes[kScreenRows * kScreenCols];
  uint32_t scrolled = 0;
  copyGridRows(0, kScreenRows - 1, text, attributes, nullptr, &scrolled);
  SelectionSpan span;
  if (!selectionSpan(selection, scrolled, &span)) return;
  if (hex) {
    std::vector<char> out(kScreenRows * 338 + 1);
    size_t n = selectionHex(span, text, out.data(), out.size() - 1);
    gtk_clipboard_set_text(clipboard(), out.data(), static_cast<gint>(n));
    return;
  }
  std::vector<uint16_t> out(kScreenRows * (kScreenCols + 2) + 1);
  size_t n = selectionText(span, text, out.data(), out.size() - 1);
  glong written = 0;
  gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(out.data()),
                                static_cast<glong>(n), nullptr, &written, nullptr);
  if (utf8 == nullptr) return;
  gtk_clipboard_set_text(clipboard(), utf8, static_cast<gint>(written));
  g_free(utf8);
}

// The interval the timer must run at now: the sender's pace while sending (the log's tick
// rides along), else the log's; 0 when neither runs.
guint wantedInterval() {
  if (sendRunning()) return kSendTick;
  if (sessionLogRunning()) return kLogTick;
  return 0;
}

gboolean onExtrasTimer(gpointer);

void armTimer() {
  guint wanted = acting() ? wantedInterval() : 0;
  if (wanted == timerInterval) return;
  if (timerId != 0) g_source_remove(timerId);
  timerId = 0;
  timerInterval = wanted;
  if (wanted != 0) timerId = g_timeout_add(wanted, onExtrasTimer, nullptr);
}

gboolean showLogFailure(gpointer) {
  if (acting()) showMessage(kCannotWriteLog);
  return G_SOURCE_REMOVE;
}

gboolean onExtrasTimer(gpointer) {
  if (!acting()) {
    timerId = 0;
    timerInterval = 0;
    return G_SOURCE_REMOVE;
  }
  sendTick();
  bool written = sessionLogTick();
  // The message box runs a loop of its own: shown from an idle callback, not inside this one.
  if (!written) g_idle_add(showLogFailure, nullptr);
  if (wantedInterval() == timerInterval) return G_SOURCE_CONTINUE;
  // This source ends; armTimer starts the one for the new interval, if any.
  timerId = 0;
  timerInterval = 0;
  armTimer();
  return G_SOURCE_REMOVE;
}

void pasteArrived(GtkClipboard*, const gchar* text, gpointer) {
  if (text == nullptr || !acting() || inEditor()) return;
  glong count = 0;
  gunichar2* units = g_utf8_to_utf16(text, -1, nullptr, &count, nullptr);
  if (units == nullptr) return;
  if (count > 0) {
    pasteText(mainWindow, reinterpret_cast<const uint16_t*>(units), static_cast<size_t>(count));
  }
  g_free(units);
  armTimer();
}

void chooseFileToSend() {
  char path[kPathCapacity] = "";
  if (!runSendFileDialog(path)) return;
  if (!startFileSend(path)) {
    showMessage("CANNOT READ FILE");
    return;
  }
  armTimer();
}

void chooseLogFile() {
  char path[kPathCapacity] = "";
  if (!runLogFileDialog(path)) return;
  if (!startSessionLog(path)) {
    showMessage(kCannotWriteLog);
    return;
  }
  armTimer();
}

void stopLog() {
  bool written = stopSessionLog();
  armTimer();
  if (!written) showMessage(kCannotWriteLog);
}

gboolean runExtrasCommand(gpointer data) {
  if (!acting()) return G_SOURCE_REMOVE;
  switch (GPOINTER_TO_UINT(data)) {
    case EXTRA_COPY:
      copySelection(false);
      break;
    case EXTRA_COPY_HEX:
      copySelection(true);
      break;
    case EXTRA_PASTE:
      if (!inEditor()) gtk_clipboard_request_text(clipboard(), pasteArrived, nullptr);
      break;
    case EXTRA_SELECT_ALL:
      selectWholeScreen(selection, scrollCount());
      repaint();
      break;
    case EXTRA_SEND_FILE:
      chooseFileToSend();
      break;
    case EXTRA_STOP_SENDING:
      stopSend();
      armTimer();
      break;
    case EXTRA_LOG_TO_FILE:
      chooseLogFile();
      break;
    case EXTRA_STOP_LOG:
      stopLog();
      break;
    default:
      break;
  }
  return G_SOURCE_REMOVE;
}

void onItemActivate(GtkMenuItem*, gpointer data) { g_idle_add(runExtrasCommand, data); }

gboolean destroyMenu(gpointer data) {
  GtkWidget* menu = static_cast<GtkWidget*>(data);
  if (shownMenu == menu) shownMenu = nullptr;
  gtk_widget_destroy(menu);
  return G_SOURCE_REMOVE;
}

void onMenuDeactivate(GtkMenuShell* menu, gpointer) {
  // After the chosen item's activation has been queued; the widget goes once GTK is done.
  g_idle_add(destroyMenu, menu);
}

void addItem(GtkWidget* menu, const char* text, ExtrasCommand command, bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
  g_signal_connect(item, "activate", G_CALLBACK(onItemActivate), GUINT_TO_POINTER(command));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void popUpMenu(bool canPaste, const GdkEvent* trigger) {
  if (shownMenu != nullptr) return;
  SelectionSpan span;
  bool selected = selectionSpan(selection, scrollCount(), &span);
  GtkWidget* menu = gtk_menu_new();
  addItem(menu, "Copy", EXTRA_COPY, selected);
  addItem(menu, "Copy as hex", EXTRA_COPY_HEX, selected);
  addItem(menu, "Paste", EXTRA_PASTE, canPaste && !inEditor());
  addItem(menu, "Select all", EXTRA_SELECT_ALL, true);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  if (sendRunning()) {
    addItem(menu, "Stop sending", EXTRA_STOP_SENDING, true);
  } else {
    addItem(menu, "Send file...", EXTRA_SEND_FILE, true);
  }
  if (sessionLogRunning()) {
    addItem(menu, "Stop log", EXTRA_STOP_LOG, true);
  } else {
    addItem(menu, "Log to file...", EXTRA_LOG_TO_FILE, true);
  }
  gtk_menu_attach_to_widget(GTK_MENU(menu), gridArea, nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(onMenuDeactivate), nullptr);
  gtk_widget_show_all(menu);
  shownMenu = menu;
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
}

void targetsArrived(GtkClipboard*, GdkAtom* atoms, gint count, gpointer) {
  GdkEvent* trigger = menuTrigger;
  menuTrigger = nullptr;
  if (acting()) {
    bool text = atoms != nullptr && gtk_targets_include_text(atoms, count);
    popUpMenu(text, trigger);
  }
  if (trigger != nullptr) gdk_event_free(trigger);
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
  // A double click's extra events are no new drag.
  if (!acting() || event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    bool wasShown = selection.shown;
    SelectionShape shape = (event->state & GDK_CONTROL_MASK) ? SELECT_BLOCK : SELECT_LINES;
    CellPosition cell = cellAtPoint(static_cast<int32_t>(event->x),
                                    static_cast<int32_t>(event->y), viewMetrics);
    beginSelection(selection, cell, scrollCount(), shape);
    if (wasShown) repaint();
    return TRUE;
  }
  if (event->button == GDK_BUTTON_SECONDARY) {
    if (menuTrigger != nullptr || shownMenu != nullptr) return TRUE;
    menuTrigger = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
    gtk_clipboard_request_targets(clipboard(), targetsArrived, nullptr);
    return TRUE;
  }
  return FALSE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (!acting() || !selection.dragging) return FALSE;
  // The button press grabs the pointer, so a drag past the grid's edges still comes here; the
  // cell is then the nearest one.
  CellPosition cell = cellAtPoint(static_cast<int32_t>(event->x),
                                  static_cast<int32_t>(event->y), viewMetrics);
  if (extendSelection(selection, cell, scrollCount())) repaint();
  return TRUE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer) {
  if (!acting() || event->button != GDK_BUTTON_PRIMARY || !selection.dragging) return FALSE;
  endSelection(selection);
  return TRUE;
}

gboolean onGrabBroken(GtkWidget*, GdkEvent*, gpointer) {
  // The drag was taken away (a dialog, another grab): it ends, what it selected stays.
  if (acting()) endSelection(selection);
  return FALSE;
}

}  // namespace

void connectMouse(GtkWidget* area) {
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_BUTTON1_MOTION_MASK);
  g_signal_connect(area, "button-press-event", G_CALLBACK(onButtonPress), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(onButtonRelease), nullptr);
  g_signal_connect(area, "grab-broken-event", G_CALLBACK(onGrabBroken), nullptr);
}

void paintSelection(cairo_t* cr, uint32_t scrolled) {
  SelectionSpan span;
  if (!selectionSpan(selection, scrolled, &span)) return;
  cairo_save(cr);
  // As InvertRect: every channel of the picture turned over.
  cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(cr, 1, 1, 1);
  for (int row = span.firstRow; row <= span.lastRow; ++row) {
    int first = 0, last = -1;
    if (!selectedColumns(span, row, &first, &last)) continue;
    cairo_rectangle(cr, first * viewMetrics.charWidth, row * viewMetrics.lineHeight,
                    (last + 1 - first) * viewMetrics.charWidth, viewMetrics.lineHeight);
  }
  cairo_fill(cr);
  cairo_restore(cr);
}

void endExtras() {
  if (timerId != 0) g_source_remove(timerId);
  timerId = 0;
  timerInterval = 0;
  stopSend();
  // After closePort: the reader has ended, so the log holds every byte that came.
  stopSessionLog();
}

void describeContextMenu(GString* out) {
  if (shownMenu == nullptr || !gtk_widget_get_mapped(shownMenu)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shownMenu));
  for (GList* at = children; at != nullptr; at = at->next) {
    GtkWidget* item = GTK_WIDGET(at->data);
    GdkWindow* window = gtk_widget_get_window(item);
    int rootX = 0, rootY = 0;
    if (window != nullptr) gdk_window_get_origin(window, &rootX, &rootY);
    GtkAllocation size;
    gtk_widget_get_allocation(item, &size);
    const char* label = GTK_IS_SEPARATOR_MENU_ITEM(item)
                            ? "-"
                            : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    g_string_append_printf(out, "%d %d %d %d %d %s\n", rootX + size.x, rootY + size.y,
                           rootX + size.x + size.width, rootY + size.y + size.height,
                           gtk_widget_get_sensitive(item) ? 1 : 0, label ? label : "");
  }
  g_list_free(children);
}
