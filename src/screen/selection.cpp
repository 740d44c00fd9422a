/*
 * Turns pointer positions into a selection and the selection into clipboard data. cellAtPoint maps
 * a pixel to a cell, and beginSelection, extendSelection and endSelection record the drag in
 * scroll-independent lines. selectionSpan converts those lines back to rows with the current
 * scroll count, and selectionText and selectionHex walk that span over a text plane. The scroll
 * count given with a cell or span must belong to the same moment as the screen it refers to, or
 * the rows shift. pasteBytes goes the other way and uses no selection.
 */
#include "screen/selection.h"

#include "screen/view.h"
#include "settings/work_area.h"

Selection selection = {};

namespace {

constexpr uint16_t kCR = 13;
constexpr uint16_t kLF = 10;

int clampInt(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

// A line's row on the screen now: negative once it has scrolled off the top. Lines and the
// scroll count both wrap at 2^32; their difference is what counts.
int rowOf(uint32_t line, uint32_t scrolled) { return static_cast<int32_t>(line - scrolled); }

bool blankCell(uint8_t byte) { return byte == ' ' || byte == 0; }

// The columns of `row` to copy: the selected ones without the row's trailing blanks.
bool copiedColumns(const SelectionSpan& span, const uint8_t* textPlane, int row, int* first,
                   int* last) {
  if (!selectedColumns(span, row, first, last)) return false;
  // Trimming starts at the last selected column, not at the row's end, so blanks on the right edge
  // of a block go even when text follows outside it.
  const uint8_t* cells = textPlane + row * kScreenCols;
  while (*last >= *first && blankCell(cells[*last])) --*last;
  // A wholly blank range comes back as last = first - 1 with true, and the callers' column loops
  // then run zero times.
  return true;
}

// The byte whose code page 437 glyph is `character`, for characters from 128 up.
int glyphByte(uint32_t character) {
  // Bytes 32..126 are skipped because their glyphs are ASCII, which pasteBytes has already
  // handled. Bytes 1..31 and 127 stay in the search: 0x263A gives 1 and 0x2302 gives 127.
  for (int byte = 1; byte < 256; ++byte) {
    if (byte >= 32 && byte < 127) continue;
    if (kCodePage437Glyphs[byte] == character) return byte;
  }
  return -1;
}

}  // namespace

CellPosition cellAtPoint(int32_t x, int32_t y, const ViewMetrics& view) {
  CellPosition cell = {0, 0};
  // Cell sizes are divisors below, so a view without font measurements yields the home cell.
  if (view.charWidth == 0 || view.lineHeight == 0) return cell;
  int32_t gridX = x + view.scrollX;
  int32_t gridY = y + view.scrollY;
  // With charWidth 8 and scrollX 16, x = 100 is grid pixel 116 and so column 14.
  cell.column = gridX < 0 ? 0 : clampInt(gridX / view.charWidth, 0, kScreenCols - 1);
  cell.row = gridY < 0 ? 0 : clampInt(gridY / view.lineHeight, 0, kScreenRows - 1);
  return cell;
}

void beginSelection(Selection& s, CellPosition cell, uint32_t scrolled, SelectionShape shape) {
  s.dragging = true;
  s.shown = false;
  s.shape = shape;
  s.anchorLine = scrolled + static_cast<uint32_t>(cell.row);
  s.anchorColumn = static_cast<uint16_t>(cell.column);
  s.headLine = s.anchorLine;
  s.headColumn = s.anchorColumn;
}

bool extendSelection(Selection& s, CellPosition cell, uint32_t scrolled) {
  if (!s.dragging) return false;
  // The line depends on the scroll count too, so a pointer held still while the screen scrolls
  // moves the head to a new line, and the anchor stays with its text.
  uint32_t line = scrolled + static_cast<uint32_t>(cell.row);
  uint16_t column = static_cast<uint16_t>(cell.column);
  bool wasShown = s.shown;
  bool moved = line != s.headLine || column != s.headColumn;
  s.headLine = line;
  s.headColumn = column;
  // Once the pointer has left the anchor cell the drag selects, even when it comes back to it
  // (then that one cell is selected).
  if (line != s.anchorLine || column != s.anchorColumn) s.shown = true;
  return (s.shown && moved) || s.shown != wasShown;
}

void endSelection(Selection& s) { s.dragging = false; }

void selectWholeScreen(Selection& s, uint32_t scrolled) {
  // Ending a running drag keeps later pointer moves from shifting the head.
  s.dragging = false;
  s.shown = true;
  s.shape = SELECT_LINES;
  s.anchorLine = scrolled;
  s.anchorColumn = 0;
  // These are the 42 lines on the screen now. After three rows of scrolling the span is rows
  // 0..38, without the new rows below.
  s.headLine = scrolled + (kScreenRows - 1);
  s.headColumn = kScreenCols - 1;
}

void clearSelection(Selection& s) {
  s.dragging = false;
  s.shown = false;
}

bool selectionSpan(Selection& s, uint32_t scrolled, SelectionSpan* span) {
  if (!s.shown) return false;
  int anchorRow = rowOf(s.anchorLine, scrolled);
  int headRow = rowOf(s.headLine, scrolled);
  SelectionSpan out;
  out.shape = s.shape;
  if (s.shape == SELECT_BLOCK) {
    // Rows and columns are ordered separately, since a drag from bottom left to top right takes
    // its first row from one cell and its first column from the other.
    out.firstRow = anchorRow < headRow ? anchorRow : headRow;
    out.lastRow = anchorRow < headRow ? headRow : anchorRow;
    out.firstColumn = s.anchorColumn < s.headColumn ? s.anchorColumn : s.headColumn;
    out.lastColumn = s.anchorColumn < s.headColumn ? s.headColumn : s.anchorColumn;
  } else {
    // Reading order compares rows first and columns only on a tie. Anchor (5, 20) with head (3,
    // 70) gives first (3, 70) and last (5, 20), so firstColumn may exceed lastColumn.
    bool anchorFirst = anchorRow < headRow || (anchorRow == headRow && s.anchorColumn <= s.headColumn);
    out.firstRow = anchorFirst ? anchorRow : headRow;
    out.firstColumn = anchorFirst ? s.anchorColumn : s.headColumn;
    out.lastRow = anchorFirst ? headRow : anchorRow;
    out.lastColumn = anchorFirst ? s.headColumn : s.anchorColumn;
  }
  if (out.lastRow < 0 || out.firstRow >= kScreenRows) {
    // Scrolled away for good: the lines it selected are no longer on the screen.
    clearSelection(s);
    return false;
  }
  if (out.firstRow < 0) {
    out.firstRow = 0;
    // The new top row was a middle row of the running lines, so it is selected from column 0. A
    // block keeps its columns.
    if (out.shape == SELECT_LINES) out.firstColumn = 0;
  }
  if (out.lastRow >= kScreenRows) {
    out.lastRow = kScreenRows - 1;
    if (out.shape == SELECT_LINES) out.lastColumn = kScreenCols - 1;
  }
  *span = out;
  return true;
}

bool selectedColumns(const SelectionSpan& span, int row, int* first, int* last) {
  if (row < span.firstRow || row > span.lastRow) return false;
  if (span.shape == SELECT_BLOCK) {
    *first = span.firstColumn;
    *last = span.lastColumn;
    return true;
  }
  *first = row == span.firstRow ? span.firstColumn : 0;
  *last = row == span.lastRow ? span.lastColumn : kScreenCols - 1;
  return *first <= *last;
}

size_t selectionText(const SelectionSpan& span, const uint8_t* textPlane, uint16_t* out,
                     size_t capacity) {
  size_t n = 0;
  auto put = [&](uint16_t unit) {
    // Units beyond the capacity are dropped, so a short buffer cuts the text and the count stays
    // at what was written.
    if (n < capacity) out[n++] = unit;
  };
  for (int row = span.firstRow; row <= span.lastRow; ++row) {
    // The break comes before the blank test, so a blank row still gives an empty line, and none
    // follows the last row.
    if (row > span.firstRow) {
      put(kCR);
      put(kLF);
    }
    int first = 0, last = -1;
    if (!copiedColumns(span, textPlane, row, &first, &last)) continue;
    for (int column = first; column <= last; ++column)
      put(kCodePage437Glyphs[textPlane[row * kScreenCols + column]]);
  }
  return n;
}

size_t selectionHex(const SelectionSpan& span, const uint8_t* textPlane, char* out,
                    size_t capacity) {
  static const char digits[] = "0123456789ABCDEF";
  size_t n = 0;
  auto put = [&](char c) {
    if (n < capacity) out[n++] = c;
  };
  for (int row = span.firstRow; row <= span.lastRow; ++row) {
    if (row > span.firstRow) {
      put('\r');
      put('\n');
    }
    int first = 0, last = -1;
    if (!copiedColumns(span, textPlane, row, &first, &last)) continue;
    for (int column = first; column <= last; ++column) {
      uint8_t byte = textPlane[row * kScreenCols + column];
      // The space goes in front of every byte but the row's first, so no row ends in one.
      if (column > first) put(' ');
      put(digits[byte >> 4]);
      put(digits[byte & 15]);
    }
  }
  return n;
}

size_t pasteBytes(const uint16_t* text, size_t count, uint8_t* out, size_t capacity) {
  size_t n = 0;
  // Each pass writes exactly one byte, so this single capacity test is enough.
  for (size_t i = 0; i < count && n < capacity; ++i) {
    uint32_t character = text[i];
    if (character < 128) {
      out[n++] = static_cast<uint8_t>(character);
      continue;
    }
    // The index test comes before the read of the next unit. A surrogate without its partner falls
    // through to glyphByte, matches nothing and becomes '?'.
    if (character >= 0xD800 && character <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;  // a character beyond the 16-bit plane: code page 437 has none
      out[n++] = '?';
      continue;
    }
    int byte = glyphByte(character);
    out[n++] = byte < 0 ? '?' : static_cast<uint8_t>(byte);
  }
  return n;
}
