// The mouse selection on the screen grid: which cells a drag selects, how received data that
// scroll the screen move it, and what Copy, Copy as hex and Paste make of cells and text.
//
// Index
//   Selection            anchor and head of the drag, in lines counted since the program began
//   cellAtPoint          the grid cell under a client pixel (clamped into the grid)
//   beginSelection       button pressed: the drag starts, nothing is selected yet
//   extendSelection      the pointer moved: the head follows it
//   endSelection         button released: a click that never left its cell selects nothing
//   selectWholeScreen    Select all
//   clearSelection       nothing selected
//   selectionSpan        the selected cells as they stand now, after any scrolling
//   selectedColumns      the selected columns of one row of a span
//   selectionText        Copy: the cells as UTF-16 text, code page 437 glyphs, rows CR LF
//   selectionHex         Copy as hex: the cells' bytes as "41 42 0D", rows CR LF
//   pasteBytes           Paste: UTF-16 text as the code page 437 bytes the screen shows
//
// A selection is either running lines (from the anchor cell to the head cell in reading
// order, as a terminal selects text) or a block (the rectangle the two cells span; a drag
// started with Ctrl held). Rows are kept as lines: a grid row plus the number of rows the grid
// had scrolled when the row was seen (copyGridRows reports that count). So when received data
// scroll the screen, the selection moves up with its text; the part that leaves the top is
// cut off, and a selection wholly scrolled away is gone. Nothing here sends or changes cells:
// a click alone selects nothing and sends nothing.
//
// A row's trailing blanks (spaces and NUL cells, which is what an unwritten cell holds) are
// not part of what Copy and Copy as hex take: they are the screen's padding, not data.
//
// Threads: window thread only (both front ends call it from their mouse and menu handlers and
// from the paint). The functions take the selection and the cells as arguments and touch no
// shared state; `selection` is the one the front ends keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "screen/grid.h"

enum SelectionShape : uint8_t {
  SELECT_LINES = 0,
  SELECT_BLOCK = 1,
};

struct Selection {
  bool dragging;       // the button is down
  bool shown;          // cells are selected (the head has left the anchor cell, or Select all)
  uint8_t shape;       // SelectionShape
  uint32_t anchorLine; // row + rows scrolled when it was seen
  uint16_t anchorColumn;
  uint32_t headLine;
  uint16_t headColumn;
};

extern Selection selection;

struct CellPosition {
  int row;     // 0..41
  int column;  // 0..111
};

// The cell under client pixel (x, y), with the view's scroll position; a point outside the
// grid (left of it, past its right or bottom edge, above it) gives the nearest cell.
CellPosition cellAtPoint(int32_t x, int32_t y, const ViewMetrics& view);

// Starts a drag at `cell`; `scrolled` is the grid's scroll count now. Clears what was shown.
void beginSelection(Selection& s, CellPosition cell, uint32_t scrolled, SelectionShape shape);

// Moves the head of a drag to `cell`. True when the selected cells changed (the caller
// repaints); false when not dragging or nothing changed.
bool extendSelection(Selection& s, CellPosition cell, uint32_t scrolled);

// Ends the drag; what is selected stays.
void endSelection(Selection& s);

// Every cell of the screen as running lines.
void selectWholeScreen(Selection& s, uint32_t scrolled);

void clearSelection(Selection& s);

// The selected cells now: rows 0..41 in reading order (first <= last). For SELECT_LINES the
// first row starts at firstColumn and the last ends at lastColumn, the rows between are whole;
// for SELECT_BLOCK every row takes firstColumn..lastColumn.
struct SelectionSpan {
  int firstRow;
  int firstColumn;
  int lastRow;
  int lastColumn;
  uint8_t shape;
};

// False when nothing is selected, or when the screen has scrolled the whole selection away
// (the selection is then cleared). A selection partly scrolled away starts at the top row
// (running lines: at its first column).
bool selectionSpan(Selection& s, uint32_t scrolled, SelectionSpan* span);

// The columns of `row` the span selects, first..last; false when it selects none there.
bool selectedColumns(const SelectionSpan& span, int row, int* first, int* last);

// Copy: the span's cells of `textPlane` (42 x 112, row-major) as UTF-16 code units: each byte
// as the character code page 437 shows for it (kCodePage437Glyphs), trailing blanks of each
// row left out, rows joined by CR LF. Writes at most `capacity` units (no NUL) and returns how
// many it wrote; 42 x 114 units hold any selection.
size_t selectionText(const SelectionSpan& span, const uint8_t* textPlane, uint16_t* out,
                     size_t capacity);

// Copy as hex: the same cells' bytes as two upper-case hexadecimal digits each, separated by
// one space within a row, rows joined by CR LF ("41 42 0D"). At most `capacity` characters (no
// NUL); returns how many. 42 x 338 characters hold any selection.
size_t selectionHex(const SelectionSpan& span, const uint8_t* textPlane, char* out,
                    size_t capacity);

// Paste: UTF-16 text (as a clipboard holds it) to bytes. Characters below 128 are their own
// byte (CR, LF, TAB included); any other character is the byte whose code page 437 glyph it is
// (so a copied screen pastes back as the bytes it showed; the glyphs of the control bytes
// 1..31 and of 127 come back as those bytes); a character code page 437 cannot show becomes
// '?'. A surrogate pair is one character. Writes at most `capacity` bytes; returns how many.
size_t pasteBytes(const uint16_t* text, size_t count, uint8_t* out, size_t capacity);
