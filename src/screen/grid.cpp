#include "screen/grid.h"

#include <cstring>
#include <mutex>

// How the two threads share the grid.
//
// putText runs on the window thread (keys, F-keys, editors) and on the reader thread (received
// bytes and answers); clearScreen and the paint run on the window thread. Two locks:
//
//   runLock    one putText run (with the line breaks and scrolling it causes), a newLine called
//              by the keyboard, an editor's cursor move, and clearScreen. Held for the whole
//              run, so runs never interleave. It is taken with lockShared: a window thread that
//              finds it busy keeps answering sent messages, because the holder may be the
//              reader waiting in UpdateWindow for exactly that thread's paint.
//   cellsLock  the two planes, the cursor and the metrics the grid reads, while they are
//              written or copied. Held only for plain memory work: it is dropped around every
//              call into the window (InvalidateRect, UpdateWindow, SetCaretPos), so the paint,
//              which copies the cells under it, never waits for a reader that waits for it.
//
// Lock order is runLock, then cellsLock. The paint takes only cellsLock.
//
// The DirtyRegion is touched only by runs, under runLock.
//
// Whether a run may draw is decided under runLock, as the first thing the run does: frozen and
// ready for every run, and for the reader's runs (putIncomingText) also whether an editor is
// shown. clearScreenInMode sets the new screen mode under runLock, before it blanks the cells.
// So a reader run either ends before an editor's opening clears the screen, or it finds the
// editor's mode and draws nothing; it never waits while the editor draws and then draws at the
// editor's cursor. A run also takes the screen mode once, at its start (runMode): a mode set
// without the lock (a configuration load) takes effect with the next run, never halfway
// through one, so HEX digits are never placed for a column of another mode.

// How the window is told what to repaint.
//
// Under Wine every InvalidateRect made by the reader thread on the window thread's window is a
// round trip to the server (about 50 us), as long as reading a chunk. Three rules keep those
// calls down while the screen shows the same cells at the end of every paint:
//
//   One per run. A run that scrolls the grid (once the cursor is on the bottom row, every line
//   break does) invalidates the whole client area once, at its end, instead of once per
//   scrolled line; the rectangles of its last row lie inside.
//   None while the whole client is pending. wholeClientPending is set (under cellsLock) with a
//   request for the whole client area and cleared by the paint when it copies the cells
//   (copyGridRows, under cellsLock). While it is set, a change needs no request: the paint that
//   is bound to come copies the cells after the change. A paint whose update region did not
//   include the new request may clear it too early; then the next change asks again, which
//   costs a call and loses nothing.
//   Paced on the reader thread. A thread that called paceRepaints(true) makes at most one
//   request per kRepaintInterval; a change inside the interval is owed (repaintDebt) and the
//   debt is a request for the whole client, paid by the thread's first request after the
//   interval, by a line break above the bottom row (before its forced paint), or by
//   payOwedRepaint, which the reader calls once it has waited the interval for more bytes. So
//   a stream is painted about 25 times a second, and the picture is complete once it stops.
//   Runs on the window thread (keys, editors) are not paced: they have nobody to pay a debt.
//   The interval follows the paint's cost (notePaintCost): kPaintShare times its recent
//   cost, at least kRepaintInterval, so a dear paint (a slow host) is made less often.
//
// repaintDebt, lastRequestAt and runScrolled belong to runs (runLock).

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

bool wholeClientPending = false;  // cellsLock
uint32_t scrolledRows = 0;        // cellsLock: rows scrolled since start, for the paint
thread_local bool pacedThread = false;
bool repaintDebt = false;     // runLock
bool requestedBefore = false; // runLock: lastRequestAt holds a time
uint32_t lastRequestAt = 0;   // runLock: the paced thread's last request
bool runScrolled = false;     // runLock
uint8_t runMode = HEX;        // runLock: the screen mode of the run being placed
// The paint's recent cost in microseconds (window thread only) and the interval it gives.
uint32_t paintCost = 0;
std::atomic<uint32_t> interval{kRepaintInterval};

constexpr int kHexDigitsColumn = 24;
constexpr uint16_t kLastRow = kScreenRows - 1;

const char kHexDigits[] = "0123456789ABCDEF";

bool hexMode() { return runMode == HEX; }

int32_t hexCellX(int32_t column) {
  return (3 * column + kHexDigitsColumn) * viewMetrics.charWidth - viewMetrics.scrollX;
}

// Scrolls deferred within a run (cellsLock, with runLock). Once the cursor is on the bottom
// row every line break scrolls the grid, and moving both planes (9 KB) once per line cost more
// than placing the bytes: a HEX chunk of 256 bytes is 16 lines. So a run that scrolls keeps
// its new bottom rows aside, in `pending` (the last kScreenRows of them, as a ring), and moves the
// planes once: settleScrolls, which every path that lets go of the cells, or ends the run,
// calls first. Nobody else sees the cells in between, so the cells are what scrolling line by
// line would leave.
struct PendingScrolls {
  uint32_t count = 0;  // scrolls not yet applied to the planes
  uint8_t text[kScreenRows][kScreenCols];
  uint8_t attributes[kScreenRows][kScreenCols];
};
PendingScrolls pending;

// Where the cells of the bottom row are while scrolls are pending.
uint8_t* bottomText() { return pending.text[(pending.count - 1) % kScreenRows]; }
uint8_t* bottomAttributes() { return pending.attributes[(pending.count - 1) % kScreenRows]; }

void writeCell(uint16_t row, uint16_t column, uint8_t byte, uint8_t attribute) {
  if (pending.count != 0 && row == kLastRow) {
    bottomText()[column] = byte;
    bottomAttributes()[column] = attribute;
    return;
  }
  size_t at = static_cast<size_t>(row) * kScreenCols + column;
  workArea->textPlane[at] = byte;
  workArea->attributePlane[at] = attribute;
}

// A scroll of the grid by one row, the new bottom row blank with ATTR_SENT.
void scrollOneRow() {
  pending.count += 1;
  memset(bottomText(), ' ', kScreenCols);
  memset(bottomAttributes(), ATTR_SENT, kScreenCols);
}

// Applies the pending scrolls to the planes: the kept rows moved up once, the new rows after.
void settleScrolls() {
  uint32_t count = pending.count;
  if (count == 0) return;
  pending.count = 0;
  uint32_t fresh = count < static_cast<uint32_t>(kScreenRows) ? count : kScreenRows;
  size_t kept = static_cast<size_t>(kScreenRows - fresh) * kScreenCols;
  memmove(workArea->textPlane, workArea->textPlane + fresh * kScreenCols, kept);
  memmove(workArea->attributePlane, workArea->attributePlane + fresh * kScreenCols, kept);
  // The oldest of the rows kept aside first.
  for (uint32_t i = 0; i < fresh; ++i) {
    uint32_t slot = (count - fresh + i) % kScreenRows;
    memcpy(workArea->textPlane + kept + i * kScreenCols, pending.text[slot], kScreenCols);
    memcpy(workArea->attributePlane + kept + i * kScreenCols, pending.attributes[slot],
           kScreenCols);
  }
}

// The cells lock as runs hold it: it settles the pending scrolls before it lets go.
struct CellsHold {
  std::unique_lock<std::mutex> hold;
  explicit CellsHold(std::mutex& lock) : hold(lock) {}
  ~CellsHold() {
    if (hold.owns_lock()) settleScrolls();
  }
  void unlock() {
    settleScrolls();
    hold.unlock();
  }
  void lock() { hold.lock(); }
};

// The window calls are made with the cells unlocked: a call on a window of the other thread
// may wait for that thread, and that thread's paint needs the cells.
void invalidate(WindowRef view, CellsHold& cells, const PixelRect* rect) {
  PixelRect copy{};
  if (rect != nullptr) copy = *rect;
  cells.unlock();
  platformInvalidateRect(view, rect != nullptr ? &copy : nullptr);
  cells.lock();
}

enum Pacing { PACED, FORCED };

// Asks for `rect` (null: the whole client area) to be repainted, by the rules above. FORCED
// skips the pacing (not the pending-whole rule) for a line break whose paint follows at once.
void requestRepaint(WindowRef view, CellsHold& cells, const PixelRect* rect, Pacing pacing) {
  if (wholeClientPending) return;
  if (pacedThread) {
    uint32_t now = platformMilliseconds();
    if (pacing == PACED && requestedBefore &&
        now - lastRequestAt < interval.load(std::memory_order_relaxed)) {
      repaintDebt = true;
      return;
    }
    requestedBefore = true;
    lastRequestAt = now;
  }
  if (repaintDebt) rect = nullptr;
  if (rect == nullptr) {
    wholeClientPending = true;
    repaintDebt = false;
  }
  invalidate(view, cells, rect);
}

void invalidateRun(WindowRef view, CellsHold& cells, Pacing pacing) {
  requestRepaint(view, cells, &dirtyRegion.textRect, pacing);
  if (hexMode()) requestRepaint(view, cells, &dirtyRegion.hexRect, pacing);
}

// The end of a run (a putText, or a newLine or putChar called on its own): a run that
// scrolled asks for the whole client area, once.
void endRun(WindowRef view, CellsHold& cells) {
  if (!runScrolled) return;
  runScrolled = false;
  requestRepaint(view, cells, nullptr, PACED);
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
    invalidateRun(view, cells, FORCED);
    // The finished row is painted now, before the next one is written.
    cells.unlock();
    platformUpdateWindow(view);
    cells.lock();
    PixelRect& text = dirtyRegion.textRect;
    text.top += viewMetrics.lineHeight;
    text.bottom += viewMetrics.lineHeight;
    text.left = -static_cast<int32_t>(viewMetrics.scrollX);
    text.right = viewMetrics.charWidth - static_cast<int32_t>(viewMetrics.scrollX);
    requestRepaint(view, cells, &text, PACED);
  } else {
    // Bottom row: scroll the grid up one row. The new bottom row carries ATTR_SENT. No paint
    // is forced, so a burst of lines is painted together when the window thread is free; the
    // whole client area is asked for once, when the run ends (endRun).
    scrollOneRow();
    scrolledRows += 1;
    runScrolled = true;
  }
  emptyRectsAtRowStart();
}

int putCharHeld(WindowRef view, CellsHold& cells, uint8_t byte, uint8_t attribute) {
  if (runMode == PRINTER && byte < 32) return 1;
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

// putCharHeld for a span of bytes on the cursor's row, with the line break of each CR and LF
// under line control, as a run places them one by one: the bytes up to the first one that
// fills the row, ends a line or (SYMBOL) is a control byte, at least one. The cells and the
// dirty rectangles come out as placing them one at a time leaves them; *last is what the
// last putCharHeld would have returned. Returns the bytes taken.
uint16_t placeSpan(WindowRef view, CellsHold& cells, const uint8_t* bytes, uint16_t count,
                   uint8_t attribute, int lineControl, int* last) {
  const uint8_t mode = runMode;
  const bool hex = mode == HEX;
  const uint16_t limit = hex ? kHexSlots : kScreenCols;
  uint16_t row = grid.cursorRow;
  uint16_t column = grid.cursorColumn;
  uint8_t* text;
  uint8_t* attributes;
  if (pending.count != 0 && row == kLastRow) {
    text = bottomText();
    attributes = bottomAttributes();
  } else {
    text = workArea->textPlane + static_cast<size_t>(row) * kScreenCols;
    attributes = workArea->attributePlane + static_cast<size_t>(row) * kScreenCols;
  }
  uint16_t taken = 0;
  uint16_t written = 0;
  bool lineEnd = false;
  bool full = false;
  while (taken < count) {
    uint8_t b = bytes[taken];
    if (mode == SYMBOL && b < 32) break;
    taken += 1;
    lineEnd = lineControl == 1 && (b == '\r' || b == '\n');
    if (mode == PRINTER && b < 32) {
      if (lineEnd) break;
      continue;
    }
    text[column] = b;
    attributes[column] = attribute;
    if (hex) {
      uint16_t digits = static_cast<uint16_t>(3 * column + kHexDigitsColumn);
      text[digits] = static_cast<uint8_t>(kHexDigits[b >> 4]);
      text[digits + 1] = static_cast<uint8_t>(kHexDigits[b & 15]);
      attributes[digits] = attribute;
      attributes[digits + 1] = attribute;
    }
    column += 1;
    written += 1;
    if (column == limit) {
      full = true;
      break;
    }
    if (lineEnd) break;
  }
  grid.cursorColumn = column;
  dirtyRegion.textRect.right += written * viewMetrics.charWidth;
  if (hex) dirtyRegion.hexRect.right += 3 * written * viewMetrics.charWidth;
  *last = 1;
  if (full) {
    newLineHeld(view, cells);
    *last = 0;
  }
  if (lineEnd) newLineHeld(view, cells);
  return taken;
}

}  // namespace

CellPoint cellOrigin(uint16_t row, uint16_t column) {
  return CellPoint{static_cast<int32_t>(column) * viewMetrics.charWidth - viewMetrics.scrollX,
                   static_cast<int32_t>(row) * viewMetrics.lineHeight - viewMetrics.scrollY};
}

std::mutex& gridCellsLock() { return cellsLock; }

void initialiseGrid() {
  std::lock_guard<std::mutex> run(runLock);
  std::lock_guard<std::mutex> cells(cellsLock);
  memset(workArea->textPlane, ' ', sizeof workArea->textPlane);
  memset(workArea->attributePlane, ATTR_RECEIVED, sizeof workArea->attributePlane);
  grid.cursorRow = 0;
  grid.cursorColumn = 0;
  wholeClientPending = false;
  repaintDebt = false;
  requestedBefore = false;
  runScrolled = false;
  paintCost = 0;
  interval.store(kRepaintInterval, std::memory_order_relaxed);
}

namespace {

// Whose run it is: the reader's runs are refused while an editor is shown as well.
enum RunSource { ANY_THREAD, INCOMING };

// One run: the decision whether it may draw and the drawing, under runLock (see above).
int placeRun(WindowRef view, const uint8_t* bytes, uint16_t count, uint8_t attribute,
             int lineControl, RunSource source, std::atomic<uint32_t>* counter) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  runMode = state.screenMode;
  if (state.frozen == 1 || state.ready != 1) return 0;
  if (source == INCOMING && runMode >= STRINGS_EDITOR) return 0;
  if (counter != nullptr) *counter += count;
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
  // The line break above may have scrolled the screen even when no byte follows.
  if (count == 0) {
    endRun(view, cells);
    return 1;
  }

  bool placed = false;
  int last = 1;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    if (!(runMode == SYMBOL && b < 32)) {
      uint16_t taken = placeSpan(view, cells, bytes + i, static_cast<uint16_t>(count - i),
                                 attribute, lineControl, &last);
      placed = true;
      i = static_cast<uint16_t>(i + taken - 1);
      continue;
    }
    if (runMode == SYMBOL && b < 32) {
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
  }
  // A run whose last byte filled its row has been invalidated by that line break already; a
  // run that scrolled asks for the whole client area, which holds its last row too.
  if (runScrolled) {
    endRun(view, cells);
  } else if (placed && last == 1) {
    invalidateRun(view, cells, PACED);
  }
  return 1;
}

}  // namespace

int putText(WindowRef view, const uint8_t* bytes, uint16_t count, uint8_t attribute,
            int lineControl) {
  return placeRun(view, bytes, count, attribute, lineControl, ANY_THREAD, nullptr);
}

int putIncomingText(WindowRef view, const uint8_t* bytes, uint16_t count, uint8_t attribute,
                    int lineControl, std::atomic<uint32_t>* counter) {
  return placeRun(view, bytes, count, attribute, lineControl, INCOMING, counter);
}

int putChar(WindowRef view, uint8_t byte, uint8_t attribute) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  runMode = state.screenMode;
  CellsHold cells(cellsLock);
  int kept = putCharHeld(view, cells, byte, attribute);
  endRun(view, cells);
  return kept;
}

void newLine(WindowRef view) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  runMode = state.screenMode;
  CellsHold cells(cellsLock);
  newLineHeld(view, cells);
  endRun(view, cells);
}

void setCursor(uint16_t row, uint16_t column) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  std::lock_guard<std::mutex> cells(cellsLock);
  grid.cursorRow = row < kScreenRows ? row : kLastRow;
  grid.cursorColumn = column < kScreenCols ? column : static_cast<uint16_t>(kScreenCols - 1);
}

void clearScreen() { clearScreenInMode(settings.displayMode); }

void clearScreenInMode(uint8_t mode) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  // The mode first: a reader run waiting for runLock decides by it whether it may draw.
  state.screenMode = mode;
  {
    CellsHold cells(cellsLock);
    memset(workArea->textPlane, ' ', sizeof workArea->textPlane);
    memset(workArea->attributePlane, ATTR_RECEIVED, sizeof workArea->attributePlane);
    grid.cursorRow = 0;
    grid.cursorColumn = 0;
    // Cleared cells are never paced away: whoever clears, the whole client is asked for now.
    if (!wholeClientPending) {
      wholeClientPending = true;
      invalidate(platformMainWindow(), cells, nullptr);
    }
  }
  state.receivedCount = 0;
  state.transmittedCount = 0;
  state.errorCount = 0;
}

void copyGridRows(int firstRow, int lastRow, uint8_t* text, uint8_t* attributes,
                  ScreenGrid* cursor, uint32_t* scrolled) {
  std::lock_guard<std::mutex> cells(cellsLock);
  // This copy is what the paint shows: a change after it needs a request of its own.
  wholeClientPending = false;
  if (scrolled != nullptr) *scrolled = scrolledRows;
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

void paceRepaints(bool on) { pacedThread = on; }

bool repaintOwed() {
  lockShared(runLock);
  bool owed = repaintDebt;
  runLock.unlock();
  return owed;
}

void payOwedRepaint(WindowRef view) {
  lockShared(runLock);
  std::lock_guard<std::mutex> run(runLock, std::adopt_lock);
  if (!repaintDebt) return;
  CellsHold cells(cellsLock);
  requestRepaint(view, cells, nullptr, FORCED);
  repaintDebt = false;
}

void notePaintCost(uint32_t microseconds) {
  // Smoothed over the last paints, each counted at most four times the cost so far: one paint
  // held up by the host moves the interval only part of the way, a host that stays slow
  // moves it all the way within some twenty paints.
  uint32_t most = paintCost < 1000 ? 4000 : 4 * paintCost;
  if (microseconds > most) microseconds = most;
  paintCost = paintCost - paintCost / 8 + microseconds / 8;
  uint32_t ms = static_cast<uint32_t>(static_cast<uint64_t>(paintCost) * kPaintShare / 1000);
  if (ms < kRepaintInterval) ms = kRepaintInterval;
  if (ms > kLongestRepaintInterval) ms = kLongestRepaintInterval;
  interval.store(ms, std::memory_order_relaxed);
}

uint32_t pacedInterval() { return interval.load(std::memory_order_relaxed); }
