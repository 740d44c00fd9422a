// The screen view's Win32 handlers: the font and cell size, the scroll bars, the paint, the
// caret, and the focus rule of releaseWhenMinimized. The arithmetic behind them is in view.h.
//
// Index
//   onCreate      WM_CREATE: grid blanked, font made, cell measured, ready = 1
//   onSize        WM_SIZE: client size, maxima, both scroll bars, whole repaint with erase
//   onVScroll     WM_VSCROLL: move scrollY by the code's change
//   onHScroll     WM_HSCROLL: move scrollX by the code's change
//   onPaint       WM_PAINT: the grid's picture brought up to date in a memory bitmap (scrolled
//                 rows moved, changed rows drawn, one text call per run of equal attribute,
//                 box-drawing and block bytes as shapes), then the update rectangle blitted,
//                 the mouse selection inverted over it (app/context_menu_win32.h); the paint's
//                 time goes to the grid's pacing of the reader's requests (notePaintCost)
//   onSetFocus    WM_SETFOCUS: caret made and shown; port taken back (releaseWhenMinimized)
//   onKillFocus   WM_KILLFOCUS: caret destroyed; port released (releaseWhenMinimized)
//   releaseView   at exit: the paint's memory bitmap, its DC and brushes deleted
//
// All run on the window thread and return 1 when they acted, 0 when they ignored the message;
// every one but onCreate does nothing unless state.ready is 1. The window procedure returns 0
// for all of them but WM_CREATE.
//
// Shared: viewMetrics (grid.h) is written here and read by putText on either thread (charWidth,
// lineHeight, scrollX, scrollY); the paint reads the grid only through copyGridRows, which
// never waits for a putText run, so a reader blocked in UpdateWindow gets its paint.
#pragma once

#include <windows.h>

#include <cstdint>

int onCreate(HWND window);
int onSize(HWND window, uint16_t width, uint16_t height);
int onVScroll(HWND window, unsigned code, uint16_t position);
int onHScroll(HWND window, unsigned code, uint16_t position);
int onPaint(HWND window);
int onSetFocus(HWND window);
int onKillFocus(HWND window);
// Deletes the GDI objects the paint keeps between paints; exitProgram calls it once nothing
// paints any more (ready is 0 and the window procedure no longer dispatches).
void releaseView();
