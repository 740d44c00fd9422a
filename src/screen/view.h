// The screen view's arithmetic: scroll maxima and clamping, the change a scroll-bar code asks
// for, which cells meet an update rectangle, and the runs of equal attribute a row is drawn in.
//
// Index
//   kBackgroundColour, kAttributeColours   the view's colours (COLORREF values, 0x00BBGGRR)
//   scrollMaximum      max(0, grid pixels - client pixels)
//   resizeView         client size, both maxima, positions clamped (WM_SIZE)
//   scrollChange       the clamped change d of a scroll-bar code (WM_VSCROLL / WM_HSCROLL)
//   visibleCells       first and last row and column that meet an update rectangle
//   attributeRuns      cut a row's columns into runs of equal attribute
//   kCodePage437Glyphs the character each byte shows in an OEM (code page 437) font
//   oemGlyphs          a run of bytes as those characters
//   cellShapes         the lines and blocks that box-drawing and block bytes are drawn with
//
// The Win32 handlers that use these (onCreate, onSize, onVScroll, onHScroll, onPaint,
// onSetFocus, onKillFocus) are in view_win32.h. Everything here is plain arithmetic on the
// values passed in, so it is tested without a window. Window thread only.
#pragma once

#include <cstdint>

#include "platform/seam.h"
#include "screen/grid.h"

constexpr uint32_t kBackgroundColour = 0xF0B000;  // red 0, green 0xB0, blue 0xF0: sky blue
// Text colour by attribute & 3: ATTR_SENT white, ATTR_RECEIVED black, ATTR_EDITOR violet.
constexpr uint32_t kAttributeColours[4] = {0xFFFFFF, 0x000000, 0xC00040, 0xFFFFFF};

// Scroll-bar codes as the platform numbers them (SB_LINEUP/SB_LINELEFT = 0 ... SB_BOTTOM/
// SB_RIGHT = 7); SB_ENDSCROLL (8) and anything above 7 are ignored.
enum ScrollCode : unsigned {
  SCROLL_LINE_BACK = 0,
  SCROLL_LINE_FORWARD = 1,
  SCROLL_PAGE_BACK = 2,
  SCROLL_PAGE_FORWARD = 3,
  SCROLL_THUMB_POSITION = 4,
  SCROLL_THUMB_TRACK = 5,
  SCROLL_TO_START = 6,
  SCROLL_TO_END = 7,
};

// max(0, gridPixels - clientPixels), as a 16-bit pixel count (a grid wider than 65535 pixels
// is cut to that).
uint16_t scrollMaximum(uint32_t gridPixels, uint32_t clientPixels);

// WM_SIZE: stores the client size, works out scrollMaxX = max(0, 112 x charWidth - width) and
// scrollMaxY = max(0, 42 x lineHeight - height) and lowers a scroll position that is now above
// its maximum to the maximum.
void resizeView(ViewMetrics& view, uint16_t width, uint16_t height);

// The change of a scroll position asked for by scroll-bar `code`. `thumb` is the thumb position
// that SB_THUMBPOSITION carries; `cell` is one line (lineHeight or charWidth), `page` the client
// height or width. The change is clamped so that position + change stays within 0..maximum.
// Returns false, with *change untouched, for SB_THUMBTRACK (nothing moves while the thumb is
// dragged) and for every code above 7; else true (the change may be 0).
bool scrollChange(unsigned code, uint16_t thumb, uint16_t position, uint16_t maximum,
                  uint16_t cell, uint16_t page, int32_t* change);

// The grid cells that meet an update rectangle (client pixels, right and bottom exclusive),
// with the truncating division of the paint: first column = (left + scrollX) / charWidth
// clamped to 0..111, last column = (right - 1 + scrollX) / charWidth at most 111, rows alike
// with lineHeight and 0..41. No row or column is to be drawn when first > last. A zero cell
// size gives an empty range.
struct CellRange {
  int firstRow;
  int lastRow;
  int firstColumn;
  int lastColumn;
};
CellRange visibleCells(const PixelRect& update, const ViewMetrics& view);

// One run of consecutive cells with the same attribute.
struct AttributeRun {
  uint16_t firstColumn;
  uint16_t count;
  uint8_t attribute;
};

// Cuts columns first..last of one row (`attributes` holds the whole row, 112 bytes) into runs
// of equal attribute, left to right, into `runs` (room for kScreenCols runs). Returns the
// number of runs; 0 when first > last.
int attributeRuns(const uint8_t* attributes, int first, int last, AttributeRun* runs);

// The character an OEM font shows for each byte value: code page 437 as a screen displays it,
// with faces, suits, arrows and the like for the control bytes 1..31, a house for 127, and
// 128..255 as code page 437 (accented letters, box drawing, blocks, Greek, mathematics).
// Bytes 0 and 32 are blank (space), 255 the no-break space. The view uses the table only when
// the font the system picked for its OEM request is not an OEM font (see view_win32.cpp).
extern const uint16_t kCodePage437Glyphs[256];

// Writes the characters of `count` bytes into `out` (room for count values).
void oemGlyphs(const uint8_t* bytes, int count, uint16_t* out);

// Box-drawing (B3h..DAh) and block (B0h..B2h, DBh..DFh) bytes of code page 437 are not drawn
// with the font: a font's glyphs rarely fill the whole cell (Wine's substitute draws them 17
// pixels tall in an 18 pixel cell), so lines and blocks would show a gap at every cell edge.
// They are drawn as rectangles in the cell instead, every line running to the cell's edges, so
// that neighbouring cells join. The text run still draws the cell's background (with a space
// in place of the byte); the shapes go on top in the run's text colour.
enum CellShade : uint8_t { SHADE_NONE, SHADE_LIGHT, SHADE_MEDIUM, SHADE_DARK };
struct CellShapes {
  uint8_t count;         // rectangles in rects, cell pixels (0,0 = the cell's top-left corner)
  uint8_t shade;         // the whole cell filled with this share of text colour (B0h..B2h)
  PixelRect rects[12];
};
// False (and *shapes untouched) for a byte the font draws; true for the bytes above, with the
// rectangles for a cell of width x height pixels.
bool cellShapes(uint8_t byte, uint16_t width, uint16_t height, CellShapes* shapes);
