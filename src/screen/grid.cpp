#include "screen/grid.h"

#include <cstring>
#include <mutex>

// How the two threads share the grid.
//
// putText runs on the window thread (keys, F-keys, editors) and on the reader thread (received
// bytes and answers); clearScreen and the paint run on the window thread. Two locks:
//
//   runLock    one putText run (with the line breaks and scrolling it causes), a newLine called
//              by the keyboard, and clearScreen. Held for the whole run, so runs never
//              interleave. It is taken with lockShared: a window thread that finds it busy keeps
//              answering sent messages, because the holder may be the reader waiting in
//              UpdateWindow for exactly that thread's paint.
//   cellsLock  the two planes, the cursor and the metrics the grid reads, while they are
//              written or copied. Held only for plain memory work: it is dropped around every
//              call into the window (InvalidateRect, UpdateWindow, SetCaretPos), so the paint,
//              which copies the cells under it, never waits for a reader that waits for it.
//
// Lock order is runLock, then cellsLock. The paint takes only cellsLock.
//
// The DirtyRegion is touched only by runs, under runLock.

ScreenGrid grid;
DirtyRegion dirtyRegion;
ViewMetrics viewMetrics;

const char kControlMnemonics[] =
    "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS> <TAB><LF>#<VT> <FF> <CR>#<SO> <SI> "
    "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM> <SUB><ESC><FS> <GS> <RS> <US> ";
static_assert(sizeof(kControlMnemonics) == 161, "32 entries of 5 characters");

namespace {

std::mutex runLock;
std::mutex cellsLock;

typedef std::unique_lock<std::mutex> CellsHold;

constexpr int kHexDigitsColumn = 24;
constexpr uint16_t kLastRow = kScreenRows - 1;

const char kHexDigits[] = "0123456789ABCDEF";

bool hexMode() { return state.screenMode == HEX; }

int32_t hexCellX(int32_t column) {
  return (3 * column + kHexDigitsColumn) * viewMetrics.charWidth - viewMetrics.scrollX;
}

void writeCell(uint16_t row, uint16_t column, uint8_t byte, uint8_t attribute) {
  size_t at = static_cast<size_t>(row) * kScreenCols + column;
  workArea->textPlane[at] = byte;
  workArea->attributePlane[at] = attribute;
}

// The window calls are made with the cells unlocked: a call on a window of the other thread
// may wait for that thread, and that thread's paint needs the cells.
void invalidate(WindowRef view, CellsHold& cells, const PixelRect* rect) {
  PixelRect copy{};
  if (rect != nullptr) copy = *rect;
  cells.unlock();
  platformInvalidateRect(view, rect != nullptr ? &copy : nullptr);
  cells.lock();
}

void invalidateRun(WindowRef view, CellsHold& cells) {
  invalidate(view, cells, &dirtyRegion.textRect);
  if (hexMode()) invalidate(view, cells, &dirtyRegion.hexRect);
}

void emptyRectsAtRowStart() {
  PixelRect& text = dirtyRegion.textRect;
  text.left = text.right = -static_cast<int32_t>(viewMetrics.scrollX);
  if (hexMode()) {
    PixelRect& hex = dirtyRegion.hexRect;
    hex.left = hex.right = hexCellX(0);
    hex.top = text.top;
    hex.bottom = text.bottom;
  }
}

void newLineHeld(WindowRef view, CellsHold& cells) {
  grid.cursorColumn = 0;
  uint16_t row = static_cast<uint16_t>(grid.cursorRow + 1);
  if (row <= kLastRow) {
    grid.cursorRow = row;
    CellPoint origin = cellOrigin(row, 0);
    cells.unlock();
    platformSetCaretPos(origin.x, origin.y);
    cells.lock();
    invalidateRun(view, cells);
    // The finished row is painted now, before the next one is written.
    cells.unlock();
    platformUpdateWindow(view);
    cells.lock();
    PixelRect& text = dirtyRegion.textRect;
    text.top += viewMetrics.lineHeight;
    text.bottom += viewMetrics.lineHeight;
    text.left = -static_cast<int32_t>(viewMetrics.scrollX);
    text.right = viewMetrics.charWidth - static_cast<int32_t>(viewMetrics.scrollX);
    invalidate(view, cells, &text);
  } else {
    // Bottom row: scroll the grid up one row. The new bottom row carries ATTR_SENT. No paint
    // is forced, so a burst of lines is painted together when the window thread is free.
    size_t moved = static_cast<size_t>(kLastRow) * kScreenCols;
    memmove(workArea->textPlane, workArea->textPlane + kScreenCols, moved);
    memmove(workArea->attributePlane, workArea->attributePlane + kScreenCols, moved);
    memset(workArea->textPlane + moved, ' ', kScreenCols);
    memset(workArea->attributePlane + moved, ATTR_SENT, kScreenCols);
    invalidate(view, cells, nullptr);
  }
  emptyRectsAtRowStart();
}

int putCharHeld(WindowRef view, CellsHold& cells, uint8_t byte, uint8_t attribute) {
  if (state.screenMode == PRINTER && byte < 32) return 1;
  writeCell(grid.cursorRow, grid.cursorColumn, byte, attribute);
  dirtyRegion.textRect.right += viewMetrics.charWidth;
  uint16_t limit = kScreenCols;
  if (hexMode()) {
    uint16_t digits = static_cast<uint16_t>(3 * grid.cursorColumn + kHexDigitsColumn);
    writeCell(grid.cursorRow, digits, static_cast<uint8_t>(kHexDigits[byte >> 4]), attribute);
    writeCell(grid.cursorRow, static_cast<uint16_t>(digits + 1),
              static_cast<uint8_t>(kHexDigits[byte & 15]), attribute);
    dirtyRegion.hexRect.right += 3 * viewMetrics.charWidth;
    limit = kHexSlots;
  }
  grid.cursorColumn = static_cast<uint16_t>(grid.cursorColumn + 1);
  if (grid.cursorColumn < limit) return 1;
  newLineHeld(view, cells);
  return 0;
}

}  // namespace

CellPoint cellOrigin(uint16_t row, uint16_t column) {
  return CellPoint{static_cast<int32_t>(column) * viewMetrics.charWidth - viewMetrics.scrollX,
                   static_cast<int32_t>(row) * viewMetrics.lineHeight - viewMetrics.scrollY};
}

std::mutex& gridCellsLock() { return cellsLock; }

void initialiseGrid() {
  std::lock_guard<std::mutex> cells(cellsLock);
  memset(workArea->textPlane, ' ', sizeof workArea->textPlane);
  memset(workArea->attributePlane, ATTR_RECEIVED, sizeof workArea->attributePlane);
  grid.cursorRow = 0;
  grid.cursorColumn = 0;
}

int putText(WindowRef view, const uint8_t* bytes, uint16_t count, uint8_t attribute,
            int lineControl) {
  if (state.frozen == 1 || state.ready != 1) return 0;
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  CellsHold cells(cellsLock);

  // A configuration loaded in the middle of a line can switch to HEX with the cursor beyond
  // the 16 byte slots; the digits of such a slot would land past the row. Start a new line.
  if (hexMode() && grid.cursorColumn >= kHexSlots) newLineHeld(view, cells);

  CellPoint origin = cellOrigin(grid.cursorRow, grid.cursorColumn);
  PixelRect& text = dirtyRegion.textRect;
  text.left = text.right = origin.x;
  text.top = origin.y;
  text.bottom = origin.y + viewMetrics.lineHeight;
  if (hexMode()) {
    PixelRect& hex = dirtyRegion.hexRect;
    hex.left = hex.right = hexCellX(grid.cursorColumn);
    hex.top = text.top;
    hex.bottom = text.bottom;
  }
  if (count == 0) return 1;

  bool placed = false;
  int last = 1;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (state.screenMode == SYMBOL && b < 32) {
      const char* entry = kControlMnemonics + 5 * b;
      if (entry[0] == ' ') continue;
      last = putCharHeld(view, cells, static_cast<uint8_t>(entry[0]), attribute);
      placed = true;
      for (const char* c = entry + 1;; ++c) {
        if (*c == '<' || *c == ' ' || *c == '\0') break;
        if (*c == '#') {
          if (lineControl == 1) newLineHeld(view, cells);
          break;
        }
        last = putCharHeld(view, cells, static_cast<uint8_t>(*c), attribute);
      }
      continue;
    }
    last = putCharHeld(view, cells, b, attribute);
    placed = true;
    if (lineControl == 1 && (b == '\r' || b == '\n')) newLineHeld(view, cells);
  }
  // A run whose last byte filled its row has been invalidated by that line break already.
  if (placed && last == 1) invalidateRun(view, cells);
  return 1;
}

int putChar(WindowRef view, uint8_t byte, uint8_t attribute) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  CellsHold cells(cellsLock);
  return putCharHeld(view, cells, byte, attribute);
}

void newLine(WindowRef view) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  CellsHold cells(cellsLock);
  newLineHeld(view, cells);
}

void clearScreen() {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  {
    std::lock_guard<std::mutex> cells(cellsLock);
    memset(workArea->textPlane, ' ', sizeof workArea->textPlane);
    memset(workArea->attributePlane, ATTR_RECEIVED, sizeof workArea->attributePlane);
    grid.cursorRow = 0;
    grid.cursorColumn = 0;
  }
  platformInvalidateRect(platformMainWindow(), nullptr);
  state.receivedCount = 0;
  state.transmittedCount = 0;
  state.errorCount = 0;
  state.screenMode = settings.displayMode;
}

void copyGridRows(int firstRow, int lastRow, uint8_t* text, uint8_t* attributes,
                  ScreenGrid* cursor) {
  std::lock_guard<std::mutex> cells(cellsLock);
  if (firstRow < 0) firstRow = 0;
  if (lastRow > kLastRow) lastRow = kLastRow;
  if (firstRow <= lastRow) {
    size_t from = static_cast<size_t>(firstRow) * kScreenCols;
    size_t length = static_cast<size_t>(lastRow - firstRow + 1) * kScreenCols;
    memcpy(text, workArea->textPlane + from, length);
    memcpy(attributes, workArea->attributePlane + from, length);
  }
  if (cursor != nullptr) *cursor = grid;
}
