// The native program's window layer (GTK 3): what its _gtk.cpp files share. Only _gtk.cpp
// files include this.
//
// Index
//   mainWindow, menuBar, gridArea   the one window, its menu bar and the grid's drawing area
//   isWindowThread                  whether the caller is the thread that runs the GTK loop
//   serviceWindowRequests           run what other threads asked of the window (seam_gtk.cpp)
//   runOnWindowThread               run a call on the window thread and wait for it
//   buildMenuBar, refreshMenu, portItemLabel, describeMenuBar, describeMenuPopup
//                                   menus_gtk.cpp
//   runCommand                      a menu command by number (window_gtk.cpp)
//   createGridArea, gridPixelWidth/Height, invalidateGrid, refreshPicture   view_gtk.cpp
//   handleKeyPress, handleKeyRelease   keys_gtk.cpp
//   runMessageBox, shownBoxes, answerBox, runStatusDialog, runAboutDialog, showHelp
//                                   dialogs_gtk.cpp
//   runSendFileDialog, runLogFileDialog   dialogs_gtk.cpp, for the right-click menu
//   connectMouse, paintSelection, endExtras, describeContextMenu
//                                   the mouse selection and the right-click menu
//                                   (context_menu_gtk.cpp)
//   startProbe                      the test channel (probe_gtk.cpp)
//   exitProgram, programEnded       window_gtk.cpp
//
// GTK is called on the window thread only. The reader thread reaches the window through the
// seam (seam_gtk.cpp), which queues what it asks for and, where the Win32 call it stands for
// waits (UpdateWindow, MessageBox), waits for the window thread to have done it. The window
// thread does it from its main loop, and from platformWaitForLock while it waits for a lock
// or for the reader to end, so neither thread ever waits for the other in a circle.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

extern GtkWidget* mainWindow;
extern GtkWidget* menuBar;
extern GtkWidget* gridArea;

bool isWindowThread();
// Window thread: does what the other threads have queued (repaint requests, the title, the
// caret, calls waiting for the window thread). Returns whether there was anything.
bool serviceWindowRequests();
// Any thread: runs call(data) on the window thread and returns when it has returned.
void runOnWindowThread(void (*call)(void*), void* data);

// menus_gtk.cpp
GtkWidget* buildMenuBar();
// Brings every item's check mark, gray and text in line with menuState.
void refreshMenu();
// The text the PORT item `index` shows.
const char* portItemLabel(int index);
void setPortItemLabel(int index, const char* label);
// The test channel, from the widgets themselves (what the user sees, not menuState): one line
// "P left top right bottom open TITLE" per item of the bar (root coordinates; open 1 while its
// popup is shown), and, for the popup of bar item `position` while it is shown, one line
// "Q left top right bottom checked sensitive separator LABEL" per item (false: not shown).
void describeMenuBar(GString* out);
bool describeMenuPopup(int position, GString* out);

// window_gtk.cpp: a menu command, as WM_COMMAND is on Win32. 1 handled, 0 unknown number.
int runCommand(uint16_t number);
// The exit sequence, once; later calls do nothing.
void exitProgram();
bool programEnded();

// view_gtk.cpp
GtkWidget* createGridArea();
int gridPixelWidth();
int gridPixelHeight();
// Window thread: repaint a rectangle of the grid (null: all of it).
void invalidateGrid(const int* rect);
// Window thread: the grid's picture brought up to the cells now (UpdateWindow's paint).
void refreshPicture();
void setCaret(int x, int y);
void showCaret(bool shown);

// keys_gtk.cpp
gboolean handleKeyPress(GdkEventKey* event);
gboolean handleKeyRelease(GdkEventKey* event);
// The window lost the focus: no key counts as held any more.
void forgetKeys();

// dialogs_gtk.cpp. Button sets of the message boxes.
enum BoxButtons { BOX_OK, BOX_RETRY_CANCEL };
// A modal message box over the main window, captioned programTitle: 1 OK or Retry, 0 Cancel.
int runMessageBox(const char* text, BoxButtons buttons, bool errorIcon);
// A Retry/Cancel question shown without waiting (the reader's "Communication ERROR!!!"):
// `answered` gets 1 Retry or 0 Cancel on the window thread; withdrawQuestionWithoutWaiting
// takes it away with no answer.
void showQuestionWithoutWaiting(const char* text, bool errorIcon, void (*answered)(int));
void withdrawQuestionWithoutWaiting();
// The test channel: "CAPTION|TEXT" lines of the boxes shown, top last; answering the top one.
void describeBoxes(GString* out);
bool answerTopBox();
// At exit: the boxes, the file dialog and the modal windows shown now end (Cancel where there
// is one), as the modal loops of a Win32 window end with it, so that their nested loops return
// and the main loop ends; the code after each sees programEnded().
void endModalWindows();
void runStatusDialog();
void runAboutDialog();
void showHelp();
// Every dialog window shown now (the probe's controls and item verbs).
GtkWindow* findDialog(const char* title);

// The right-click menu's file dialogs: the chosen path into `path` (kPathCapacity bytes),
// false when cancelled. Send file: an existing file. Log: a save dialog that asks nothing
// before an existing file (a log grows it), ".LOG" added to a name without an extension.
bool runSendFileDialog(char* path);
bool runLogFileDialog(char* path);

// context_menu_gtk.cpp: the mouse in the screen area and the right-click menu of our own.
// The grid area's button and motion handlers.
void connectMouse(GtkWidget* area);
// The draw's part: inverts the selected cells; `scrolled` is the grid's scroll count of the
// cells the picture shows.
void paintSelection(cairo_t* cr, uint32_t scrolled);
// At exit, after closePort: the send stopped, the log written and closed.
void endExtras();
// The test channel: one line per item of the right-click menu shown now, "left top right
// bottom sensitive label" in root coordinates ("-" for the separator); nothing when none.
void describeContextMenu(GString* out);

// probe_gtk.cpp: listens on the socket named by TALVO_PROBE, when it is set.
void startProbe();

// view_gtk.cpp, for the test channel: "cursor ROW COLUMN", then one line per row: the 112
// bytes of the text plane in hexadecimal, a space, the 112 attributes as one digit each.
void describeCells(GString* out);
