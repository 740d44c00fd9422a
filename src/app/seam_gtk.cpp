// The seam's GTK side, and the hooks the native serial link calls on the window.
//
// GTK may only be called on the window thread, yet the reader thread puts received bytes on
// the screen (repaint requests, the caret, UpdateWindow after a line), sets the title (a
// recording stopped by a full buffer) and shows message boxes. What it asks for is queued in
// `requests` and the window thread is woken (g_idle_add) to do it. Requests that stand for a
// Win32 call that waits for the window thread (UpdateWindow, MessageBox, the line-error
// question) make the reader wait until the window thread has done them, as on Windows; the
// window thread does them from its main loop and also from platformWaitForLock, which the
// core calls while the window thread waits for a lock the reader may hold, and which the
// link's closePort calls while it waits for the reader to end. So the reader waiting for the
// window thread is always answered.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/menu_table.h"
#include "app/platform_gtk.h"
#include "app/resource.h"
#include "platform/seam.h"
#include "serial/port_posix.h"
#include "serial/reconnect_posix.h"
#include "settings/settings.h"
#include "settings/work_area.h"

GtkWidget* mainWindow = nullptr;
GtkWidget* menuBar = nullptr;
GtkWidget* gridArea = nullptr;

namespace {

std::thread::id windowThread = std::this_thread::get_id();

struct WaitingCall {
  void (*call)(void*);
  void* data;
  bool done;
};

// Everything another thread has asked of the window and the window thread has not done yet.
struct Requests {
  std::mutex lock;
  std::condition_variable changed;  // a call done, or a request queued
  bool wakeScheduled = false;       // an idle callback is on its way
  bool repaintAll = false;
  bool repaintSome = false;
  int rect[4] = {0, 0, 0, 0};       // the union of the rectangles asked for
  bool titleSet = false;
  std::string title;
  bool caretSet = false;
  int caretX = 0;
  int caretY = 0;
  bool updateAsked = false;
  std::vector<WaitingCall*> calls;
};
Requests requests;

gboolean wakeWindowThread(gpointer) {
  serviceWindowRequests();
  return G_SOURCE_REMOVE;
}

// Under requests.lock.
void scheduleWake() {
  if (requests.wakeScheduled) return;
  requests.wakeScheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, wakeWindowThread, nullptr, nullptr);
}

void paintNow(void*) {
  if (state.ready == 1 && workArea != nullptr) refreshPicture();
}

char commandLine[kPathCapacity + 4];

}  // namespace

bool isWindowThread() { return std::this_thread::get_id() == windowThread; }

bool serviceWindowRequests() {
  bool repaintAll, repaintSome, titleSet, caretSet;
  int rect[4];
  std::string title;
  int caretX, caretY;
  std::vector<WaitingCall*> calls;
  {
    std::lock_guard<std::mutex> hold(requests.lock);
    requests.wakeScheduled = false;
    repaintAll = requests.repaintAll;
    repaintSome = requests.repaintSome;
    memcpy(rect, requests.rect, sizeof rect);
    titleSet = requests.titleSet;
    title.swap(requests.title);
    caretSet = requests.caretSet;
    caretX = requests.caretX;
    caretY = requests.caretY;
    calls.swap(requests.calls);
    requests.repaintAll = requests.repaintSome = requests.titleSet = requests.caretSet = false;
  }
  bool any = repaintAll || repaintSome || titleSet || caretSet || !calls.empty();
  if (programEnded() || mainWindow == nullptr) {
    // After the exit sequence nothing is drawn, but whoever waits is let go.
    repaintAll = repaintSome = titleSet = caretSet = false;
  }
  if (repaintAll) {
    invalidateGrid(nullptr);
  } else if (repaintSome) {
    invalidateGrid(rect);
  }
  if (titleSet) gtk_window_set_title(GTK_WINDOW(mainWindow), title.c_str());
  if (caretSet) setCaret(caretX, caretY);
  for (WaitingCall* waiting : calls) {
    if (!programEnded() || waiting->call != paintNow) waiting->call(waiting->data);
    std::lock_guard<std::mutex> hold(requests.lock);
    waiting->done = true;
    requests.changed.notify_all();
  }
  return any;
}

void runOnWindowThread(void (*call)(void*), void* data) {
  if (isWindowThread()) {
    call(data);
    return;
  }
  WaitingCall waiting = {call, data, false};
  std::unique_lock<std::mutex> hold(requests.lock);
  requests.calls.push_back(&waiting);
  scheduleWake();
  requests.changed.notify_all();
  requests.changed.wait(hold, [&] { return waiting.done; });
}

// ---- Window ----

WindowRef platformMainWindow() { return mainWindow; }

void platformInvalidateRect(WindowRef, const PixelRect* rect) {
  if (isWindowThread()) {
    if (rect == nullptr) {
      invalidateGrid(nullptr);
    } else {
      int r[4] = {rect->left, rect->top, rect->right, rect->bottom};
      invalidateGrid(r);
    }
    return;
  }
  std::lock_guard<std::mutex> hold(requests.lock);
  if (rect == nullptr) {
    requests.repaintAll = true;
  } else if (rect->left < rect->right && rect->top < rect->bottom) {
    int* r = requests.rect;
    if (!requests.repaintSome) {
      r[0] = rect->left, r[1] = rect->top, r[2] = rect->right, r[3] = rect->bottom;
      requests.repaintSome = true;
    } else {
      if (rect->left < r[0]) r[0] = rect->left;
      if (rect->top < r[1]) r[1] = rect->top;
      if (rect->right > r[2]) r[2] = rect->right;
      if (rect->bottom > r[3]) r[3] = rect->bottom;
    }
  }
  scheduleWake();
  requests.changed.notify_all();
}

void platformInvalidateErase(WindowRef window) { platformInvalidateRect(window, nullptr); }

void platformUpdateWindow(WindowRef) {
  // The paint brings the grid's picture up to the cells before this returns; the window
  // shows that picture at its next frame.
  runOnWindowThread(paintNow, nullptr);
}

void platformSetCaretPos(int x, int y) {
  if (isWindowThread()) {
    setCaret(x, y);
    return;
  }
  std::lock_guard<std::mutex> hold(requests.lock);
  requests.caretSet = true;
  requests.caretX = x;
  requests.caretY = y;
  scheduleWake();
}

void platformSetWindowText(WindowRef, const char* text) {
  if (isWindowThread()) {
    if (mainWindow != nullptr) gtk_window_set_title(GTK_WINDOW(mainWindow), text);
    return;
  }
  // As SetWindowTextA from another thread, the title has been set when this returns.
  struct Title {
    const char* text;
  } title = {text};
  runOnWindowThread(
      [](void* data) {
        if (mainWindow != nullptr && !programEnded())
          gtk_window_set_title(GTK_WINDOW(mainWindow), static_cast<Title*>(data)->text);
      },
      &title);
}

int showMessage(const char* text) {
  struct Box {
    const char* text;
    int answer;
  } box = {text, 0};
  runOnWindowThread(
      [](void* data) {
        Box* b = static_cast<Box*>(data);
        b->answer = runMessageBox(b->text, BOX_OK, false);
      },
      &box);
  return 1;  // IDOK
}

// ---- Locks shared with the reader thread ----

void platformWaitForLock() {
  if (!isWindowThread()) {
    usleep(1000);
    return;
  }
  if (serviceWindowRequests()) return;
  // Nothing asked yet: wait a moment for a request, then answer it.
  {
    std::unique_lock<std::mutex> hold(requests.lock);
    requests.changed.wait_for(hold, std::chrono::milliseconds(1), [] {
      return !requests.calls.empty() || requests.titleSet;
    });
  }
  serviceWindowRequests();
}

// ---- Files and process ----

const char* platformCommandLine() {
  // The core finds the pointer file and the default configuration beside "the program": here
  // the program stands in the configuration folder, so they are talvo.CFG and talvo.INI
  // there. The folder is made on first use.
  if (commandLine[0] == '\0') {
    std::string folder;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
      folder = xdg;
    } else {
      // (GLib's home: $HOME, or the user's entry in the password database without it.)
      folder = std::string(g_get_home_dir()) + "/.config";
    }
    folder += "/talvo";
    g_mkdir_with_parents(folder.c_str(), 0700);
    std::string quoted = "\"" + folder + "/talvo\"";
    if (quoted.size() >= sizeof commandLine) quoted = "\"talvo\"";
    memcpy(commandLine, quoted.c_str(), quoted.size() + 1);
  }
  return commandLine;
}

uint32_t platformMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

void platformEndProgram() { exitProgram(); }

// ---- The serial link's hooks ----

void windowShowPortItem(uint8_t portIndex, const char* label, int opens) {
  if (portIndex >= kPortCount) return;
  char text[600];
  if (label != nullptr && label[0] != '\0') {
    snprintf(text, sizeof text, "COM%u  %s", portIndex + 1u, label);
  } else {
    snprintf(text, sizeof text, "COM%u", portIndex + 1u);
  }
  setPortItemLabel(portIndex, text);
  if (!opens) menuGray(MENU_PORT, portIndex, true);
  refreshMenu();
}

void windowShowLineError() {
  runOnWindowThread(
      [](void*) {
        showQuestionWithoutWaiting("Communication ERROR!!!", true, [](int retry) {
          answerLineError(retry);
          // Cancel ends the program, as the posted WM_DESTROY does on Windows: after the answer.
          if (retry == 0) exitProgram();
        });
      },
      nullptr);
}

void windowWithdrawLineError() { withdrawQuestionWithoutWaiting(); }

void windowReportPortLost(uint32_t opening) {
  // g_idle_add may be called from any thread; the reader does not wait for the window.
  g_idle_add(
      [](gpointer data) -> gboolean {
        if (!programEnded()) onPortLost(GPOINTER_TO_UINT(data));
        return G_SOURCE_REMOVE;
      },
      GUINT_TO_POINTER(opening));
}
