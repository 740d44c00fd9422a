// The mouse selection, the right-click menu and its commands, on Win32.
#include "app/context_menu_win32.h"

#include <commdlg.h>

#include <cstring>
#include <vector>

#include "app/file_dialogs_win32.h"
#include "app/platform_win32.h"
#include "input/paste.h"
#include "record/session_log.h"
#include "screen/grid.h"
#include "screen/selection.h"
#include "serial/file_sender.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// Turns mouse and menu messages into changes of the shared `selection` and into copy, paste, send
// and log actions. A press begins the selection, moves extend it, and release or loss of capture
// ends it, with the grid's scroll count passed along on press and move. onContextMenu builds a
// fresh menu, waits for the choice and runs it once the menu is gone. Sending and logging share
// one timer: code that may start or stop either calls armTimer afterwards, and onExtrasTimer then
// does the periodic work.
enum ExtrasCommand : UINT {
  CMD_COPY = 41001,
  CMD_COPY_HEX,
  CMD_PASTE,
  CMD_SELECT_ALL,
  CMD_SEND_FILE,
  CMD_STOP_SENDING,
  CMD_LOG_TO_FILE,
  CMD_STOP_LOG,
};

// Relies on the order of the screen modes: STRINGS_EDITOR and every value above it count as an
// editor.
bool inEditor() { return state.screenMode >= STRINGS_EDITOR; }

// The grid's cells and scroll count as one picture (what a paint would show now).
uint32_t copyScreen(uint8_t* text) {
  static uint8_t attributes[kScreenRows * kScreenCols];
  uint32_t scrolled = 0;
  // Cells and count come from one call, so a selection resolved with this count fits these very
  // cells even if the grid scrolls right afterwards.
  copyGridRows(0, kScreenRows - 1, text, attributes, nullptr, &scrolled);
  return scrolled;
}

uint32_t scrollCount() {
  uint8_t text[kScreenCols], attributes[kScreenCols];
  uint32_t scrolled = 0;
  // Row 0 is copied only because the count comes with it; the cells are dropped.
  copyGridRows(0, 0, text, attributes, nullptr, &scrolled);
  return scrolled;
}

void repaint(HWND window) { InvalidateRect(window, nullptr, FALSE); }

// Puts `bytes` (a NUL-terminated text of `format`) on the clipboard.
void putOnClipboard(HWND window, UINT format, const void* bytes, size_t size) {
  if (!OpenClipboard(window)) return;
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory != nullptr) {
    void* target = GlobalLock(memory);
    memcpy(target, bytes, size);
    GlobalUnlock(memory);
    // On success the system owns the memory and it must not be freed here; only a refused block is
    // still ours.
    if (!SetClipboardData(format, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

void copySelection(HWND window, bool hex) {
  static uint8_t text[kScreenRows * kScreenCols];
  uint32_t scrolled = copyScreen(text);
  SelectionSpan span;
  // With nothing selected the clipboard keeps its former contents.
  if (!selectionSpan(selection, scrolled, &span)) return;
  if (hex) {
    std::vector<char> out(kScreenRows * 338 + 1);
    // The capacity passed is one less than the buffer, so the terminator at out[n] fits even when
    // the text fills it.
    size_t n = selectionHex(span, text, out.data(), out.size() - 1);
    out[n] = '\0';
    putOnClipboard(window, CF_TEXT, out.data(), n + 1);
  } else {
    std::vector<uint16_t> out(kScreenRows * (kScreenCols + 2) + 1);
    size_t n = selectionText(span, text, out.data(), out.size() - 1);
    out[n] = 0;
    // The size is in bytes and includes the terminator: 10 units give (10 + 1) * 2 = 22.
    putOnClipboard(window, CF_UNICODETEXT, out.data(), (n + 1) * sizeof(uint16_t));
  }
}

// The timer runs while a send or a log does: at the sender's pace while sending (the log's
// tick rides along), else at the log's.
void armTimer(HWND window) {
  if (sendRunning()) {
    // Setting a timer with an id already in use replaces it, so changing pace needs no KillTimer
    // first.
    SetTimer(window, kExtrasTimer, kSendTick, nullptr);
  } else if (sessionLogRunning()) {
    SetTimer(window, kExtrasTimer, kLogTick, nullptr);
  } else {
    KillTimer(window, kExtrasTimer);
  }
}

void paste(HWND window) {
  if (inEditor() || !OpenClipboard(window)) return;
  std::vector<uint16_t> text;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (data != nullptr) {
    const uint16_t* units = static_cast<const uint16_t*>(GlobalLock(data));
    if (units != nullptr) {
      // The block may be larger than its text or lack a terminator, so its size bounds the scan: a
      // 16-byte block gives limit 8, and three units before a NUL give n = 3.
      size_t limit = GlobalSize(data) / sizeof(uint16_t);
      size_t n = 0;
      while (n < limit && units[n] != 0) ++n;
      text.assign(units, units + n);
      GlobalUnlock(data);
    }
  }
  // The text is our own copy by now, so the clipboard is released to other programs before
  // pasteText runs.
  CloseClipboard();
  if (text.empty()) return;
  pasteText(window, text.data(), text.size());
  armTimer(window);
}

void chooseFileToSend(HWND window) {
  char path[kPathCapacity] = "";
  // The guarded wide dialog: a typed path too long for Wine's dialog would end the program
  // inside it, and the path is path text (UTF-8) like every other.
  if (!chooseFileToRead(window, L"All files    (*.*)\0*.*\0", L"    FILE TO SEND",
                        OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR,
                        "CANNOT READ FILE", path)) {
    return;
  }
  if (!startFileSend(path)) {
    showMessage("CANNOT READ FILE");
    return;
  }
  armTimer(window);
}

// The log file: the save dialog (no overwrite question: a log grows an existing file).
void chooseLogFile(HWND window) {
  char path[kPathCapacity] = "";
  OPENFILENAMEA dialog;
  memset(&dialog, 0, sizeof dialog);
  dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  dialog.hwndOwner = window;
  dialog.lpstrFilter = "Log files    (*.LOG)\0*.LOG\0All files    (*.*)\0*.*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  // Holds the dialog to one byte less than the buffer.
  dialog.nMaxFile = kPathCapacity - 1;
  dialog.lpstrTitle = "    LOG TO FILE";
  // A name typed without an extension gets this one: "run" becomes "run.LOG".
  dialog.lpstrDefExt = "LOG";
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetSaveFileNameA(&dialog)) return;
  if (!startSessionLog(path)) {
    showMessage(kCannotWriteLog);
    return;
  }
  armTimer(window);
}

void stopLog(HWND window) {
  bool written = stopSessionLog();
  // The timer is settled before the message box, whose own message loop would go on delivering
  // timer messages.
  armTimer(window);
  if (!written) showMessage(kCannotWriteLog);
}

// The caller must destroy the returned menu. Items are grayed or swapped by the state at this
// moment, which can change while the menu is open.
HMENU buildMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  SelectionSpan span;
  bool selected = selectionSpan(selection, scrollCount(), &span);
  UINT copyState = selected ? MF_ENABLED : MF_GRAYED;
  bool canPaste = !inEditor() && IsClipboardFormatAvailable(CF_UNICODETEXT);
  AppendMenuA(menu, MF_STRING | copyState, CMD_COPY, "Copy");
  AppendMenuA(menu, MF_STRING | copyState, CMD_COPY_HEX, "Copy as hex");
  AppendMenuA(menu, MF_STRING | (canPaste ? MF_ENABLED : MF_GRAYED), CMD_PASTE, "Paste");
  AppendMenuA(menu, MF_STRING, CMD_SELECT_ALL, "Select all");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  if (sendRunning()) {
    AppendMenuA(menu, MF_STRING, CMD_STOP_SENDING, "Stop sending");
  } else {
    AppendMenuA(menu, MF_STRING, CMD_SEND_FILE, "Send file...");
  }
  if (sessionLogRunning()) {
    AppendMenuA(menu, MF_STRING, CMD_STOP_LOG, "Stop log");
  } else {
    AppendMenuA(menu, MF_STRING, CMD_LOG_TO_FILE, "Log to file...");
  }
  return menu;
}

}  // namespace

int onLeftButtonDown(HWND window, int x, int y, WPARAM keys) {
  if (state.ready != 1) return 0;
  // Read before beginSelection replaces the old selection; a repaint is needed only if there were
  // inverted cells to clear.
  bool wasShown = selection.shown;
  SelectionShape shape = (keys & MK_CONTROL) ? SELECT_BLOCK : SELECT_LINES;
  beginSelection(selection, cellAtPoint(x, y, viewMetrics), scrollCount(), shape);
  // Capture keeps the moves and the release coming when the pointer leaves the window.
  SetCapture(window);
  if (wasShown) repaint(window);
  return 1;
}

int onMouseMove(HWND window, int x, int y) {
  if (state.ready != 1 || !selection.dragging) return 0;
  if (extendSelection(selection, cellAtPoint(x, y, viewMetrics), scrollCount())) repaint(window);
  return 1;
}

int onLeftButtonUp(HWND window) {
  if (state.ready != 1 || !selection.dragging) return 0;
  endSelection(selection);
  // ReleaseCapture sends WM_CAPTURECHANGED at once, so onCaptureChanged calls endSelection a
  // second time for an ordinary release.
  if (GetCapture() == window) ReleaseCapture();
  return 1;
}

int onCaptureChanged(HWND) {
  if (state.ready != 1) return 0;
  endSelection(selection);
  return 1;
}

int onContextMenu(HWND window, int x, int y) {
  if (state.ready != 1) return 0;
  if (x == -1 && y == -1) {
    CellPoint caret = cellOrigin(grid.cursorRow, grid.cursorColumn);
    POINT at = {caret.x, caret.y};
    // The caret's cell is in client coordinates, while TrackPopupMenu takes screen coordinates.
    ClientToScreen(window, &at);
    x = at.x;
    y = at.y;
  }
  HMENU menu = buildMenu();
  if (menu == nullptr) return 0;
  // With TPM_RETURNCMD the chosen id is returned instead of sent as WM_COMMAND; 0 means no choice
  // and falls through to the default case.
  UINT command = static_cast<UINT>(TrackPopupMenu(
      menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, x, y,
      0, window, nullptr));
  DestroyMenu(menu);
  if (state.ready != 1) return 1;  // the program ended while the menu was open
  switch (command) {
    case CMD_COPY:
      copySelection(window, false);
      break;
    case CMD_COPY_HEX:
      copySelection(window, true);
      break;
    case CMD_PASTE:
      paste(window);
      break;
    case CMD_SELECT_ALL:
      selectWholeScreen(selection, scrollCount());
      repaint(window);
      break;
    case CMD_SEND_FILE:
      chooseFileToSend(window);
      break;
    case CMD_STOP_SENDING:
      stopSend();
      armTimer(window);
      break;
    case CMD_LOG_TO_FILE:
      chooseLogFile(window);
      break;
    case CMD_STOP_LOG:
      stopLog(window);
      break;
    default:
      break;
  }
  return 1;
}

int onExtrasTimer(HWND window) {
  if (state.ready != 1) return 0;
  // Taken before sendTick, which may finish the send.
  bool wasSending = sendRunning();
  sendTick();
  bool written = sessionLogTick();
  // When a send ends while a log runs, the timer drops from kSendTick to kLogTick; when neither
  // runs, armTimer kills it.
  if (wasSending != sendRunning() || !sessionLogRunning()) armTimer(window);
  // Shown last, since the box runs a message loop in which further timer messages can arrive.
  if (!written) showMessage(kCannotWriteLog);
  return 1;
}

void endExtras() {
  if (mainWindow != nullptr) KillTimer(mainWindow, kExtrasTimer);
  stopSend();
  // After closePort: the reader has ended, so the log holds every byte that came.
  stopSessionLog();
}

void paintSelection(HDC dc, uint32_t scrolled) {
  SelectionSpan span;
  // Uses the count belonging to the painted cells; a fresh one could shift the inversion against
  // the picture.
  if (!selectionSpan(selection, scrolled, &span)) return;
  for (int row = span.firstRow; row <= span.lastRow; ++row) {
    int first = 0, last = -1;
    if (!selectedColumns(span, row, &first, &last)) continue;
    // The right and bottom edges are exclusive, hence the + 1: columns 2 to 4 at width 8,
    // unscrolled, span 16 to 40.
    RECT cells = {first * viewMetrics.charWidth - viewMetrics.scrollX,
                  row * viewMetrics.lineHeight - viewMetrics.scrollY,
                  (last + 1) * viewMetrics.charWidth - viewMetrics.scrollX,
                  (row + 1) * viewMetrics.lineHeight - viewMetrics.scrollY};
    // Inverting twice restores the original, so the cells must be freshly drawn before this runs.
    InvertRect(dc, &cells);
  }
}
