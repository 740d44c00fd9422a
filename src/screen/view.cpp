#include "screen/view.h"

#include <algorithm>

uint16_t scrollMaximum(uint32_t gridPixels, uint32_t clientPixels) {
  if (gridPixels <= clientPixels) return 0;
  uint32_t excess = gridPixels - clientPixels;
  return static_cast<uint16_t>(std::min<uint32_t>(excess, 0xFFFF));
}

void resizeView(ViewMetrics& view, uint16_t width, uint16_t height) {
  view.clientWidth = width;
  view.clientHeight = height;
  view.scrollMaxY = scrollMaximum(uint32_t{kScreenRows} * view.lineHeight, height);
  if (view.scrollY > view.scrollMaxY) view.scrollY = view.scrollMaxY;
  view.scrollMaxX = scrollMaximum(uint32_t{kScreenCols} * view.charWidth, width);
  if (view.scrollX > view.scrollMaxX) view.scrollX = view.scrollMaxX;
}

bool scrollChange(unsigned code, uint16_t thumb, uint16_t position, uint16_t maximum,
                  uint16_t cell, uint16_t page, int32_t* change) {
  int32_t d = 0;
  switch (code) {
    case SCROLL_LINE_BACK: d = -int32_t{cell}; break;
    case SCROLL_LINE_FORWARD: d = cell; break;
    case SCROLL_PAGE_BACK: d = -int32_t{page}; break;
    case SCROLL_PAGE_FORWARD: d = page; break;
    case SCROLL_THUMB_POSITION: d = int32_t{thumb} - position; break;
    case SCROLL_TO_START: d = -int32_t{position}; break;
    case SCROLL_TO_END: d = int32_t{maximum} - position; break;
    default: return false;  // SB_THUMBTRACK, SB_ENDSCROLL and anything unknown
  }
  if (position + d > maximum) d = int32_t{maximum} - position;
  if (position + d < 0) d = -int32_t{position};
  *change = d;
  return true;
}

CellRange visibleCells(const PixelRect& update, const ViewMetrics& view) {
  if (view.charWidth == 0 || view.lineHeight == 0) return CellRange{0, -1, 0, -1};
  // Pixel positions in the grid; a rectangle reaching left of or above the client area gives
  // negative values, which truncate toward zero and are then clamped to the first cell.
  int32_t left = update.left + view.scrollX;
  int32_t right = update.right - 1 + view.scrollX;
  int32_t top = update.top + view.scrollY;
  int32_t bottom = update.bottom - 1 + view.scrollY;
  CellRange range;
  range.firstColumn = std::clamp<int32_t>(left / view.charWidth, 0, kScreenCols - 1);
  range.lastColumn = std::min<int32_t>(right / view.charWidth, kScreenCols - 1);
  range.firstRow = std::clamp<int32_t>(top / view.lineHeight, 0, kScreenRows - 1);
  range.lastRow = std::min<int32_t>(bottom / view.lineHeight, kScreenRows - 1);
  return range;
}

int attributeRuns(const uint8_t* attributes, int first, int last, AttributeRun* runs) {
  int count = 0;
  int column = first;
  while (column <= last) {
    int end = column;
    while (end + 1 <= last && attributes[end + 1] == attributes[column]) ++end;
    runs[count].firstColumn = static_cast<uint16_t>(column);
    runs[count].count = static_cast<uint16_t>(end - column + 1);
    runs[count].attribute = attributes[column];
    ++count;
    column = end + 1;
  }
  return count;
}
