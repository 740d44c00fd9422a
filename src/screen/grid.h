// The screen grid: 42 rows of 112 byte cells, each with a CellAttribute, the cursor, and the
// placement of text in the four display modes and the two editor screens.
//
// Index
//   ScreenGrid, CellAttribute, DirtyRegion, ViewMetrics, cellOrigin
//   initialiseGrid   blank grid, cursor home; used once when the window is created
//   putText          place a run of bytes at the cursor (the only way text reaches the screen)
//   putIncomingText  putText for the reader: also refused while an editor is shown
//   putChar          place one byte (called by putText)
//   newLine          cursor to the start of the next row, scrolling at the bottom
//   setCursor        move the cursor (the editors), as one run
//   clearScreen      blank grid, cursor home, counters 0, screenMode = displayMode
//   clearScreenInMode  the same with another screen mode (an editor's, or HEX for Alt+H)
//   copyGridRows     consistent copy of rows for the paint
//   paceRepaints     the calling thread's repaint requests at most one per kRepaintInterval
//   repaintOwed      whether a paced request is still owed
//   payOwedRepaint   make the owed request now
//   notePaintCost    the view's measure of its last paint: the paced interval follows it
//   pacedInterval    the paced thread's interval between requests now, in milliseconds
//
// The grid never draws: it marks what changed through the seam (InvalidateRect, UpdateWindow,
// SetCaretPos on the main window) and the view paints from it. It asks for fewer repaints than
// one per line: a run that scrolls asks for the whole client area once, at its end; nothing is
// asked while a request for the whole client area has not been painted yet; and the reader
// thread's requests are paced (see grid.cpp). Once painted, the screen shows the same cells.
//
// Threads: putText runs on the window thread (keys, F-keys, editors), putIncomingText on the
// reader thread (received bytes, answers); clearScreen and the paint run on the window thread.
// See grid.cpp for how they are kept apart. Each run reads screenMode, frozen and ready once,
// under the lock that keeps runs whole, and places all its bytes by that screen mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/seam.h"
#include "settings/work_area.h"

constexpr int kHexSlots = 16;
// The shortest time between two repaint requests of a paced thread, in milliseconds, and how
// long a stream may pause before the reader makes its owed request.
constexpr uint32_t kRepaintInterval = 40;
// The paint's share of the time while a stream is being painted: at most 1 in kPaintShare.
// A slow or busy host makes each paint dearer and the stream slower, so painting 25 times a
// second would take a growing share of the window thread, the wineserver and the CPU per MB;
// the paced interval grows instead (up to kLongestRepaintInterval). Under Wine a paint of the
// whole screen costs 2 to 3 ms on a fast host: 1 in 25 paints it some 15 times a second, and
// takes about a quarter off the window thread's CPU per MB against 1 in 10 (25 times).
constexpr uint32_t kPaintShare = 25;
constexpr uint32_t kLongestRepaintInterval = 250;

enum CellAttribute : uint8_t {
  ATTR_SENT = 0,
  ATTR_RECEIVED = 1,
  ATTR_EDITOR = 2,
};

// The text and attribute planes live in the WorkArea (textPlane, attributePlane); this record
// holds where the next byte goes. In HEX mode cursorColumn is the byte slot 0..15.
struct ScreenGrid {
  uint16_t cursorRow;     // 0..41
  uint16_t cursorColumn;  // 0..111; 0..15 in HEX mode
};

// What the current putText run has written on the cursor's row, in client pixels.
struct DirtyRegion {
  PixelRect textRect;
  PixelRect hexRect;  // HEX mode only: the digit cells
};

// Filled in by the view; the grid reads charWidth, lineHeight, scrollX and scrollY.
struct ViewMetrics {
  void* screenFont;
  uint16_t charWidth;
  uint16_t lineHeight;
  uint16_t clientWidth;
  uint16_t clientHeight;
  uint16_t scrollX;
  uint16_t scrollY;
  uint16_t scrollMaxX;
  uint16_t scrollMaxY;
};

struct CellPoint {
  int32_t x;
  int32_t y;
};

extern ScreenGrid grid;
extern DirtyRegion dirtyRegion;
extern ViewMetrics viewMetrics;

// 160 characters, 5 per byte value 0..31: the SYMBOL mode mnemonics.
extern const char kControlMnemonics[];

// Client position of a cell's top-left corner: (column * charWidth - scrollX,
// row * lineHeight - scrollY).
CellPoint cellOrigin(uint16_t row, uint16_t column);

// All cells spaces with ATTR_RECEIVED, cursor at 0, 0; no invalidation, counters and
// screenMode untouched.
void initialiseGrid();

// Places `count` bytes at the cursor with `attribute`. lineControl 1 makes CR and LF start a new
// line after being placed. Returns 0 (and does nothing) when frozen or not ready, else 1.
int putText(WindowRef view, const uint8_t* bytes, uint16_t count, uint8_t attribute,
            int lineControl);

// What the reader shows (a received chunk, an answer): putText, refused (0) also while an
// editor is shown (screenMode 6 or higher). The refusal and the drawing are one step under the
// lock that keeps runs whole, the lock under which an editor's opening sets its mode
// (clearScreenInMode): once an editor has begun to open, nothing given here reaches its screen.
// When `counter` is not null, `count` is added to it in the same step, so what is counted is
// exactly what is shown, and a clear screen that follows zeroes it.
int putIncomingText(WindowRef view, const uint8_t* bytes, uint16_t count, uint8_t attribute,
                    int lineControl, std::atomic<uint32_t>* counter);

// Places one byte; 1 when the cursor stayed on its row, 0 when the byte filled the row and
// newLine ran. Only putText calls it (under its lock).
int putChar(WindowRef view, uint8_t byte, uint8_t attribute);

// Cursor to column 0 of the next row; on row 41 the grid scrolls up one row instead.
// Called by putChar, by putText, and by the keyboard after echoing CR or LF.
void newLine(WindowRef view);

// The cursor to `row`, `column` (kept within the grid), under the lock that keeps runs whole, so
// a move never lands in the middle of another thread's run. The caret is not moved.
void setCursor(uint16_t row, uint16_t column);

// Blanks the grid (ATTR_RECEIVED), homes the cursor, invalidates the whole client area, zeroes
// the three counters and sets screenMode to displayMode. Works whether frozen or ready.
void clearScreen();

// clearScreen, with screenMode set to `mode` instead; the mode is set in the same step, before
// the cells are blanked, so no run of another thread falls between the clear and the mode.
void clearScreenInMode(uint8_t mode);

// Copies rows [firstRow, lastRow] (clamped to 0..41) of both planes into `text` and
// `attributes`, from their start, row-major, 112 bytes a row, the cursor into *cursor and the
// number of rows the grid has scrolled since the program started (wrapping) into *scrolled
// (each when not null), as one consistent picture. For the paint: it never waits for a putText
// run that is waiting for the paint, and it tells the grid that the cells are being painted, so
// that the next change asks for a repaint again.
void copyGridRows(int firstRow, int lastRow, uint8_t* text, uint8_t* attributes,
                  ScreenGrid* cursor, uint32_t* scrolled = nullptr);

// Pacing of repaint requests, for the reader thread (it calls paceRepaints(true) when it
// starts). A paced thread asks for a repaint at most once per kRepaintInterval; what changes
// in between is owed, as a request for the whole client area, until its next request after
// the interval or a line break above the bottom row. A thread that stops putting text on the
// screen with a request owed (the reader, waiting for more bytes) asks payOwedRepaint once it
// has waited the interval. Window thread runs are never paced.
void paceRepaints(bool on);
bool repaintOwed();
void payOwedRepaint(WindowRef view);

// The window thread's view tells how long its last paint of the grid took, in microseconds
// (from the start of the paint to its end, waits included). A paced thread's interval is then
// kPaintShare times the paints' recent cost, never below kRepaintInterval nor above
// kLongestRepaintInterval. Only the interval between requests during a stream changes: the
// owed request once a stream pauses still comes after kRepaintInterval. initialiseGrid
// forgets the cost.
void notePaintCost(uint32_t microseconds);
uint32_t pacedInterval();

// The lock under which the grid writes and copies its cells. The view holds it (a plain lock,
// never across a window call) while it changes the viewMetrics fields the grid reads:
// charWidth, lineHeight, scrollX and scrollY.
std::mutex& gridCellsLock();
