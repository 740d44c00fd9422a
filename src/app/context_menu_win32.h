// The mouse in the screen area and the right-click menu of our own: selecting cells with the
// left button, Copy, Copy as hex, Paste, Select all, Send file... / Stop sending, Log to
// file... / Stop log.
//
// Index
//   onLeftButtonDown   WM_LBUTTONDOWN: a drag starts (Ctrl held: a block); what was selected goes
//   onMouseMove        WM_MOUSEMOVE: the drag's head follows the pointer
//   onLeftButtonUp     WM_LBUTTONUP: the drag ends, the selection stays
//   onCaptureChanged   WM_CAPTURECHANGED: a drag taken away (a dialog) ends
//   onContextMenu      WM_CONTEXTMENU: the menu at the pointer, and its command
//   onExtrasTimer      WM_TIMER kExtrasTimer: the paced send's next step, the log's lines
//                      written
//   endExtras          at exit, after closePort: the send stopped, the log written and closed
//   paintSelection     inverts the selected cells in a paint's device context
//
// The decisions are the core's (screen/selection.h, input/paste.h, serial/file_sender.h,
// record/session_log.h); this
// file reads the mouse, shows the menu and the file dialog, and talks to the clipboard. The
// menu is built each time it opens, with command numbers of its own (41001 and up), so menu
// resource 101 and its commands are untouched. A click alone sends and changes nothing.
//
// Window thread only. Every handler does nothing unless state.ready is 1 and returns 1 when it
// acted.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr UINT_PTR kExtrasTimer = 0x7A1;

int onLeftButtonDown(HWND window, int x, int y, WPARAM keys);
int onMouseMove(HWND window, int x, int y);
int onLeftButtonUp(HWND window);
int onCaptureChanged(HWND window);
// x, y: screen coordinates of the pointer (-1, -1 from the keyboard: at the caret's cell).
int onContextMenu(HWND window, int x, int y);
int onExtrasTimer(HWND window);
void endExtras();
// The paint's part: `scrolled` is the grid's scroll count of the cells the paint drew.
void paintSelection(HDC dc, uint32_t scrolled);
