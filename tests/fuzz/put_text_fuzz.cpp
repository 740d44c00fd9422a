// libFuzzer target for putText: runs of arbitrary bytes in every display mode, with and without
// line control, mixed with clears, mode changes in the middle of a line (a configuration load),
// scrolling of the view and frozen communication.
//
// Besides the sanitizers' own checks it holds the grid to what a user relies on:
//   - the cursor stays on the grid (in HEX mode on the 16 byte slots) and every attribute is a
//     CellAttribute;
//   - what a paint shows is what the grid holds: a model of the window paints the cells of
//     every invalidated rectangle that meets the client area, at any window call the grid
//     makes (the paint of the real window runs whenever the grid has let go of the cells, which
//     it does around each of them) and once after the run; after that paint every visible cell
//     on the model's screen equals the grid's cell;
//   - without line control the bytes of a run lie one after another up to the cursor, 112 to a
//     row (16 slots in HEX mode, each with its two digits), in the run's attribute; PRINTER
//     leaves out the control bytes;
//   - with line control a run that ends in CR or LF leaves the cursor at the start of a row;
//   - since the last clear in one mode: no control byte on a PRINTER or SYMBOL screen, and a
//     HEX screen has nothing but byte slots and their digits;
//   - a frozen screen takes nothing.
//
// The window calls are intercepted at link time (--wrap, see CMakeLists.txt) and then passed on
// to the test double of the seam.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "screen/grid.h"
#include "settings/settings.h"
#include "support/fake_seam.h"

extern "C" {
void __real__Z22platformInvalidateRectPvPK9PixelRect(WindowRef window, const PixelRect* rect);
void __real__Z23platformInvalidateErasePv(WindowRef window);
void __real__Z20platformUpdateWindowPv(WindowRef window);
void __real__Z19platformSetCaretPosii(int x, int y);
}

namespace {

constexpr int kCells = kScreenRows * kScreenCols;
// The client area of the model window: smaller than the grid, as a real window usually is.
constexpr int32_t kClientWidth = 700;
constexpr int32_t kClientHeight = 450;

void check(bool condition, const char* what) {
  if (condition) return;
  fprintf(stderr, "putText fuzz: %s\n", what);
  abort();
}

// The window: what its screen shows, and which cells a paint will draw again.
struct ModelWindow {
  uint8_t text[kCells];
  uint8_t attributes[kCells];
  bool invalid[kCells];
  bool rowInvalid[kScreenRows];
  uint32_t schedule;  // decides at which window calls the paint runs
  bool inRun;
};
ModelWindow window;
TestWorkArea* area = nullptr;

struct CellRange {
  int firstRow, lastRow, firstColumn, lastColumn;  // empty when first > last
};

// The cells that meet a rectangle of client pixels, within the client area.
CellRange cellsMeeting(PixelRect r) {
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > kClientWidth) r.right = kClientWidth;
  if (r.bottom > kClientHeight) r.bottom = kClientHeight;
  if (r.left >= r.right || r.top >= r.bottom) return CellRange{0, -1, 0, -1};
  int32_t w = viewMetrics.charWidth;
  int32_t h = viewMetrics.lineHeight;
  int32_t x = viewMetrics.scrollX;
  int32_t y = viewMetrics.scrollY;
  CellRange range{(r.top + y) / h, (r.bottom + y - 1) / h, (r.left + x) / w,
                  (r.right + x - 1) / w};
  if (range.lastRow >= kScreenRows) range.lastRow = kScreenRows - 1;
  if (range.lastColumn >= kScreenCols) range.lastColumn = kScreenCols - 1;
  return range;
}

const PixelRect kClient{0, 0, kClientWidth, kClientHeight};

// InvalidateRect: every cell that meets the rectangle within the client area (an empty
// rectangle meets nothing).
void invalidate(const PixelRect* rect) {
  CellRange range = cellsMeeting(rect != nullptr ? *rect : kClient);
  for (int row = range.firstRow; row <= range.lastRow; ++row) {
    if (range.firstColumn > range.lastColumn) break;
    window.rowInvalid[row] = true;
    bool* cells = window.invalid + row * kScreenCols;
    for (int column = range.firstColumn; column <= range.lastColumn; ++column) cells[column] = true;
  }
}

// WM_PAINT, which Windows sends only while something is invalid: the invalid cells from one
// consistent copy of the grid, as the view does.
void paint() {
  bool any = false;
  for (bool row : window.rowInvalid) any = any || row;
  if (!any) return;
  static uint8_t text[kCells];
  static uint8_t attributes[kCells];
  copyGridRows(0, kScreenRows - 1, text, attributes, nullptr);
  for (int row = 0; row < kScreenRows; ++row) {
    if (!window.rowInvalid[row]) continue;
    window.rowInvalid[row] = false;
    for (int i = row * kScreenCols; i < (row + 1) * kScreenCols; ++i) {
      if (!window.invalid[i]) continue;
      window.text[i] = text[i];
      window.attributes[i] = attributes[i];
      window.invalid[i] = false;
    }
  }
}

// A window call of the grid during a run: the cells are free, so the window thread may paint
// now (or not: a pseudo-random choice from the input).
void maybePaint() {
  if (!window.inRun) return;
  window.schedule ^= window.schedule << 13;
  window.schedule ^= window.schedule >> 17;
  window.schedule ^= window.schedule << 5;
  if (window.schedule & 1) paint();
}

void checkScreenShowsGrid(const char* when) {
  CellRange shown = cellsMeeting(kClient);
  for (int row = shown.firstRow; row <= shown.lastRow; ++row) {
    for (int column = shown.firstColumn; column <= shown.lastColumn; ++column) {
      int i = row * kScreenCols + column;
      if (window.text[i] == workArea->textPlane[i] &&
          window.attributes[i] == workArea->attributePlane[i]) {
        continue;
      }
      fprintf(stderr, "%s: row %d column %d shows %02X/%d, the grid holds %02X/%d\n", when, row,
              column, window.text[i], window.attributes[i], workArea->textPlane[i],
              workArea->attributePlane[i]);
      check(false, "a painted cell differs from the grid");
    }
  }
}

// The view after a scroll or a resize: everything is painted again.
void repaintAll() {
  invalidate(nullptr);
  paint();
}

const char kHexDigits[] = "0123456789ABCDEF";

void checkBounds() {
  check(grid.cursorRow < kScreenRows, "cursor row off the grid");
  check(grid.cursorColumn < kScreenCols, "cursor column off the grid");
  for (int i = 0; i < kCells; ++i) {
    check(workArea->attributePlane[i] <= ATTR_EDITOR, "a cell has no CellAttribute");
  }
}

uint8_t cellText(int row, int column) { return workArea->textPlane[row * kScreenCols + column]; }
uint8_t cellAttribute(int row, int column) {
  return workArea->attributePlane[row * kScreenCols + column];
}

// Without line control the bytes placed lie one after another, ending at the cursor, and the
// cursor has moved on by one place for each of them, until it reached the last row, where
// every filled row scrolls the screen up instead. `start` is the cursor before the run.
void checkLaidOut(const std::vector<uint8_t>& placed, uint8_t attribute, ScreenGrid start) {
  bool hex = state.screenMode == HEX;
  int perRow = hex ? kHexSlots : kScreenCols;
  int lastRowStart = (kScreenRows - 1) * perRow;
  int from = start.cursorRow * perRow + start.cursorColumn;
  if (hex && start.cursorColumn >= kHexSlots) {
    // A row left by another mode: the run starts on a new one.
    from = start.cursorRow + 1 < kScreenRows ? (start.cursorRow + 1) * perRow : lastRowStart;
  }
  int expected = from + static_cast<int>(placed.size());
  if (expected >= lastRowStart) expected = lastRowStart + (expected - lastRowStart) % perRow;
  int end = grid.cursorRow * perRow + grid.cursorColumn;
  check(end == expected, "the cursor did not move on by the bytes placed");
  int shown = static_cast<int>(placed.size()) < end ? static_cast<int>(placed.size()) : end;
  for (int k = 1; k <= shown; ++k) {
    int at = end - k;
    int row = at / perRow;
    int column = at % perRow;
    uint8_t byte = placed[placed.size() - k];
    check(cellText(row, column) == byte, "a byte is not where the run put it");
    check(cellAttribute(row, column) == attribute, "a byte lost the run's attribute");
    if (hex) {
      int digits = 24 + 3 * column;
      check(cellText(row, digits) == kHexDigits[byte >> 4] &&
                cellText(row, digits + 1) == kHexDigits[byte & 15],
            "a slot's digits are not its byte's");
      check(cellAttribute(row, digits) == attribute && cellAttribute(row, digits + 1) == attribute,
            "a slot's digits lost the run's attribute");
    }
  }
}

// The whole screen, for a screen that has been in one mode since its last clear.
void checkWholeScreen() {
  uint8_t mode = state.screenMode;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenCols; ++column) {
      uint8_t byte = cellText(row, column);
      if (mode == PRINTER || mode == SYMBOL) check(byte >= 32, "a control byte on the screen");
    }
    if (mode != HEX) continue;
    for (int column = kHexSlots; column < 24; ++column) {
      check(cellText(row, column) == ' ', "HEX: something between the slots and the digits");
    }
    for (int column = 24 + 3 * kHexSlots; column < kScreenCols; ++column) {
      check(cellText(row, column) == ' ', "HEX: something after the digits");
    }
    for (int slot = 0; slot < kHexSlots; ++slot) {
      int digits = 24 + 3 * slot;
      uint8_t byte = cellText(row, slot);
      uint8_t high = cellText(row, digits);
      uint8_t low = cellText(row, digits + 1);
      check(cellText(row, digits + 2) == ' ', "HEX: no gap after a slot's digits");
      bool empty = high == ' ' && low == ' ' && byte == ' ';
      bool dumped = high == kHexDigits[byte >> 4] && low == kHexDigits[byte & 15] &&
                    cellAttribute(row, digits) == cellAttribute(row, slot) &&
                    cellAttribute(row, digits + 1) == cellAttribute(row, slot);
      check(empty || dumped, "HEX: a slot and its digits disagree");
    }
  }
}

// One putText run and what must hold after it.
void putRun(const std::vector<uint8_t>& bytes, uint8_t attribute, int lineControl, bool frozen) {
  static uint8_t textBefore[kCells];
  static uint8_t attributesBefore[kCells];
  memcpy(textBefore, workArea->textPlane, kCells);
  memcpy(attributesBefore, workArea->attributePlane, kCells);
  ScreenGrid cursorBefore = grid;

  state.frozen = frozen ? 1 : 0;
  window.inRun = true;
  int result = putText(fake::window, bytes.data(), static_cast<uint16_t>(bytes.size()),
                       attribute, lineControl);
  window.inRun = false;
  state.frozen = 0;
  if (frozen) {
    check(result == 0, "a frozen screen took a run");
    check(memcmp(textBefore, workArea->textPlane, kCells) == 0 &&
              memcmp(attributesBefore, workArea->attributePlane, kCells) == 0 &&
              grid.cursorRow == cursorBefore.cursorRow &&
              grid.cursorColumn == cursorBefore.cursorColumn,
          "a frozen screen changed");
    return;
  }
  check(result == 1, "a ready screen refused a run");
  checkBounds();
  if (state.screenMode == HEX) check(grid.cursorColumn < kHexSlots, "cursor beyond the slots");
  paint();
  checkScreenShowsGrid("after a run");

  if (lineControl == 1 && !bytes.empty() && (bytes.back() == '\r' || bytes.back() == '\n')) {
    check(grid.cursorColumn == 0, "a line ended by CR or LF goes on");
  }
  if (lineControl == 0 && state.screenMode != SYMBOL) {
    std::vector<uint8_t> placed;
    for (uint8_t b : bytes) {
      if (state.screenMode != PRINTER || b >= 32) placed.push_back(b);
    }
    checkLaidOut(placed, attribute, cursorBefore);
  }
}

// A chunk of the input put once or many times in a row, as a stream delivers it: short inputs
// reach the bottom of the screen and its scrolling too.
void runs(FuzzedDataProvider& in) {
  uint8_t attribute = in.ConsumeIntegralInRange<uint8_t>(ATTR_SENT, ATTR_EDITOR);
  int lineControl = in.ConsumeBool() ? 1 : 0;
  bool frozen = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  int times = in.ConsumeBool() ? 1 : in.ConsumeIntegralInRange<int>(2, 300);
  window.schedule = in.ConsumeIntegral<uint32_t>() | 1;
  std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 700));
  for (int n = 0; n < times; ++n) putRun(bytes, attribute, lineControl, frozen);
}

void startInput(uint8_t mode) {
  fake::reset();
  fake::recording = false;
  viewMetrics = ViewMetrics{};
  viewMetrics.charWidth = 9;
  viewMetrics.lineHeight = 18;
  settings.displayMode = mode;
  state.screenMode = mode;
  state.frozen = 0;
  state.ready = 1;
  initialiseGrid();
  memset(window.invalid, 0, sizeof window.invalid);
  memset(window.rowInvalid, 0, sizeof window.rowInvalid);
  window.inRun = false;
  repaintAll();
}

}  // namespace

// The window calls of the grid, intercepted on their way to the test double.
extern "C" void __wrap__Z22platformInvalidateRectPvPK9PixelRect(WindowRef view,
                                                                  const PixelRect* rect) {
  maybePaint();
  invalidate(rect);
  __real__Z22platformInvalidateRectPvPK9PixelRect(view, rect);
}

extern "C" void __wrap__Z23platformInvalidateErasePv(WindowRef view) {
  maybePaint();
  invalidate(nullptr);
  __real__Z23platformInvalidateErasePv(view);
}

extern "C" void __wrap__Z20platformUpdateWindowPv(WindowRef view) {
  maybePaint();
  __real__Z20platformUpdateWindowPv(view);
  paint();  // UpdateWindow returns once the pending paint has run
}

extern "C" void __wrap__Z19platformSetCaretPosii(int x, int y) {
  maybePaint();
  __real__Z19platformSetCaretPosii(x, y);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  area = new TestWorkArea;  // lives for the whole run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  startInput(in.ConsumeIntegralInRange<uint8_t>(HEX, PRINTER));
  bool oneMode = true;  // the screen has been in one mode since the last clear
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:  // DISPLAY command: clear, possibly into another mode
        settings.displayMode = in.ConsumeIntegralInRange<uint8_t>(HEX, PRINTER);
        clearScreen();
        paint();
        oneMode = true;
        break;
      case 1:  // a configuration loaded in the middle of a line switches the mode
        state.screenMode = in.ConsumeIntegralInRange<uint8_t>(HEX, PRINTER);
        oneMode = false;
        break;
      case 2: {  // the view scrolls (under the cells lock, then paints everything)
        std::lock_guard<std::mutex> cells(gridCellsLock());
        viewMetrics.scrollX = in.ConsumeIntegralInRange<uint16_t>(0, 112 * 9 - kClientWidth);
        viewMetrics.scrollY = in.ConsumeIntegralInRange<uint16_t>(0, 42 * 18 - kClientHeight);
      }
        repaintAll();
        break;
      default:
        runs(in);
        break;
    }
    checkScreenShowsGrid("between runs");
    if (oneMode) checkWholeScreen();
  }
  return 0;
}
