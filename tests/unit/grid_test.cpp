// Placement of text on the 42 x 112 grid, and the window calls it makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/grid.h"
#include "support/fake_seam.h"

namespace {

// The fake seam's cell is 9 x 18 pixels.
constexpr int W = 9;
constexpr int H = 18;

class GridTest : public ::testing::Test {
 protected:
  TestWorkArea area;

  void mode(uint8_t m) {
    state.screenMode = m;
    settings.displayMode = m < 4 ? m : settings.displayMode;
  }
  int put(const std::string& bytes, int lineControl = 0, uint8_t attribute = ATTR_RECEIVED) {
    return putText(fake::window, reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<uint16_t>(bytes.size()), attribute, lineControl);
  }
  static std::string row(int r) {
    return std::string(reinterpret_cast<const char*>(workArea->textPlane) + r * kScreenCols,
                       kScreenCols);
  }
  static uint8_t attr(int r, int c) { return workArea->attributePlane[r * kScreenCols + c]; }
  static std::string blanks(size_t n) { return std::string(n, ' '); }
  static void expectCursor(int r, int c) {
    EXPECT_EQ(grid.cursorRow, r);
    EXPECT_EQ(grid.cursorColumn, c);
  }
  // What the view's paint does to the grid: copy the cells (the whole client is no longer
  // waiting for a paint).
  static void paint() {
    static uint8_t text[kScreenRows * kScreenCols], attributes[kScreenRows * kScreenCols];
    copyGridRows(0, kScreenRows - 1, text, attributes, nullptr);
  }
  static void expectCalls(const std::vector<SeamCall>& expected) {
    std::vector<SeamCall> got = fake::take();
    EXPECT_EQ(got, expected) << "expected:\n" << describe(expected) << "got:\n" << describe(got);
  }
};

TEST_F(GridTest, HexSlotsShowTheByteAndItsDigits) {
  mode(HEX);
  EXPECT_EQ(put("A\r"), 1);
  std::string expected = std::string("A\r") + blanks(22) + "41 0D" + blanks(112 - 29);
  EXPECT_EQ(row(0), expected);
  for (int c : {0, 1, 24, 25, 27, 28}) EXPECT_EQ(attr(0, c), ATTR_RECEIVED) << c;
  expectCursor(0, 2);
  expectCalls({invalidated(0, 0, 2 * W, H), invalidated(24 * W, 0, 24 * W + 6 * W, H)});
}

TEST_F(GridTest, HexWrapsAfterSixteenSlots) {
  mode(HEX);
  std::string bytes;
  for (int i = 0; i < 17; ++i) bytes += static_cast<char>(0xF0 + (i & 15));
  put(bytes, 0, ATTR_SENT);
  EXPECT_EQ(row(0).substr(24, 48), "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ");
  EXPECT_EQ(row(0).substr(72), blanks(40));
  EXPECT_EQ(row(0).substr(16, 8), blanks(8));
  EXPECT_EQ(row(1).substr(0, 1), "\xF0");
  EXPECT_EQ(row(1).substr(24, 3), "F0 ");
  EXPECT_EQ(attr(1, 24), ATTR_SENT);
  expectCursor(1, 1);
  expectCalls({caretAt(0, H), invalidated(0, 0, 16 * W, H), invalidated(24 * W, 0, 72 * W, H),
               updated(), invalidated(0, H, W, 2 * H), invalidated(0, H, W, 2 * H),
               invalidated(24 * W, H, 27 * W, 2 * H)});
}

TEST_F(GridTest, HexCrWithLineControlIsDumpedThenEndsTheLine) {
  mode(HEX);
  put("A\r", 1);
  EXPECT_EQ(row(0).substr(0, 29), std::string("A\r") + blanks(22) + "41 0D");
  expectCursor(1, 0);
  expectCalls({caretAt(0, H), invalidated(0, 0, 2 * W, H), invalidated(24 * W, 0, 30 * W, H),
               updated(), invalidated(0, H, W, 2 * H),
               // the run ends on a byte that kept its row: the (now empty) rectangles follow
               invalidated(0, H, 0, 2 * H), invalidated(24 * W, H, 24 * W, 2 * H)});
}

TEST_F(GridTest, CrAndLfInEveryMode) {
  struct Case {
    uint8_t mode;
    int lineControl;
    std::string row0;
    int cursorRow, cursorColumn;
  } cases[] = {
      {ASCII, 0, "A\rB", 0, 3},
      {ASCII, 1, "A\r", 1, 1},  // B lands on the next row
      {SYMBOL, 0, "A<CR>B", 0, 6},
      {SYMBOL, 1, "A<CR>", 1, 1},
      {PRINTER, 0, "AB", 0, 2},  // the CR takes no cell and does not move the cursor
      {PRINTER, 1, "A", 1, 1},
      {HEX, 0, std::string("A\rB") + blanks(21) + "41 0D 42", 0, 3},
      {HEX, 1, std::string("A\r") + blanks(22) + "41 0D", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " line control "
                                    << c.lineControl);
    initialiseGrid();
    mode(c.mode);
    put("A\rB", c.lineControl);
    EXPECT_EQ(row(0), c.row0 + blanks(112 - c.row0.size()));
    expectCursor(c.cursorRow, c.cursorColumn);
    if (c.cursorRow == 1) {
      EXPECT_EQ(row(1)[0], 'B');
    }
    put("\n", c.lineControl);
    int expectedRow = c.cursorRow + (c.lineControl == 1 ? 1 : 0);
    EXPECT_EQ(grid.cursorRow, expectedRow);
  }
}

TEST_F(GridTest, PrinterHidesControlBytes) {
  mode(PRINTER);
  put(std::string("A\x01\x07\x1B" "B\x7F\x80", 7));
  EXPECT_EQ(row(0).substr(0, 5), "AB\x7F\x80 ");
  expectCursor(0, 4);
  expectCalls({invalidated(0, 0, 4 * W, H)});
  // Only hidden bytes: putChar ran and kept the row, so the empty rectangle is invalidated.
  put(std::string("\x01\x02", 2));
  expectCursor(0, 4);
  expectCalls({invalidated(4 * W, 0, 4 * W, H)});
}

TEST_F(GridTest, SymbolShowsMnemonics) {
  mode(SYMBOL);
  put(std::string("\t\b\x00\x1F\x7F\x80", 6));
  EXPECT_EQ(row(0).substr(0, 20), "<TAB><BS><NUL><US>\x7F\x80");
  expectCursor(0, 20);
}

TEST_F(GridTest, SymbolMnemonicSplitsAtTheRowEnd) {
  mode(SYMBOL);
  put(std::string(110, 'x'));
  fake::take();
  put("\r", 0);
  EXPECT_EQ(row(0).substr(108), "xx<C");
  EXPECT_EQ(row(1).substr(0, 3), "R> ");
  expectCursor(1, 2);
  expectCalls({caretAt(0, H), invalidated(110 * W, 0, 112 * W, H), updated(),
               invalidated(0, H, W, 2 * H), invalidated(0, H, 2 * W, 2 * H)});
}

TEST_F(GridTest, AsciiWrapsAt112) {
  mode(ASCII);
  put(std::string(112, 'a'));
  expectCursor(1, 0);
  // The last byte filled the row: its line break invalidated the row, nothing more follows.
  expectCalls({caretAt(0, H), invalidated(0, 0, 112 * W, H), updated(),
               invalidated(0, H, W, 2 * H)});
  put("b");
  EXPECT_EQ(row(1)[0], 'b');
  expectCursor(1, 1);
  expectCalls({invalidated(0, H, W, 2 * H)});
}

TEST_F(GridTest, ScrollingAtTheBottomRow) {
  mode(ASCII);
  for (int r = 0; r < 42; ++r) put("row" + std::to_string(r) + "\n", 1, ATTR_RECEIVED);
  // 42 line breaks: the last one scrolled, so row 0 now holds what was written on row 1.
  EXPECT_EQ(row(0).substr(0, 5), "row1\n");
  EXPECT_EQ(row(40).substr(0, 6), "row41\n");
  EXPECT_EQ(row(41), blanks(112));
  for (int c = 0; c < kScreenCols; ++c) ASSERT_EQ(attr(41, c), ATTR_SENT) << c;
  expectCursor(41, 0);
  fake::take();
  paint();

  put("last\n", 1);
  EXPECT_EQ(row(0).substr(0, 5), "row2\n");
  EXPECT_EQ(row(40).substr(0, 5), "last\n");
  expectCursor(41, 0);
  // Whole client invalidated once, at the end of the run: no forced paint, no caret move, and
  // the row's own rectangle lies inside.
  expectCalls({invalidatedWhole()});
}

// The grid placed line by line, as the rules say, without any of putText's shortcuts: the
// cells putText leaves must be these, whatever the length of its runs.
struct LineByLineGrid {
  uint8_t text[kScreenRows][kScreenCols];
  uint8_t attributes[kScreenRows][kScreenCols];
  int row = 0;
  int column = 0;
  uint8_t mode = ASCII;

  LineByLineGrid() {
    memset(text, ' ', sizeof text);
    memset(attributes, ATTR_RECEIVED, sizeof attributes);
  }
  void newLine() {
    column = 0;
    if (row < kScreenRows - 1) {
      ++row;
      return;
    }
    memmove(text[0], text[1], sizeof text - kScreenCols);
    memmove(attributes[0], attributes[1], sizeof attributes - kScreenCols);
    memset(text[kScreenRows - 1], ' ', kScreenCols);
    memset(attributes[kScreenRows - 1], ATTR_SENT, kScreenCols);
  }
  void place(uint8_t b, uint8_t attribute) {
    if (mode == PRINTER && b < 32) return;
    text[row][column] = b;
    attributes[row][column] = attribute;
    if (mode == HEX) {
      const char* digits = "0123456789ABCDEF";
      text[row][24 + 3 * column] = static_cast<uint8_t>(digits[b >> 4]);
      text[row][25 + 3 * column] = static_cast<uint8_t>(digits[b & 15]);
      attributes[row][24 + 3 * column] = attributes[row][25 + 3 * column] = attribute;
    }
    if (++column == (mode == HEX ? kHexSlots : kScreenCols)) newLine();
  }
  void run(const std::string& bytes, uint8_t attribute, int lineControl) {
    for (unsigned char b : bytes) {
      if (mode == SYMBOL && b < 32) {
        const char* entry = kControlMnemonics + 5 * b;
        if (entry[0] == ' ') continue;
        place(static_cast<uint8_t>(entry[0]), attribute);
        for (const char* c = entry + 1; *c != '<' && *c != ' ' && *c != '\0'; ++c) {
          if (*c == '#') {
            if (lineControl == 1) newLine();
            break;
          }
          place(static_cast<uint8_t>(*c), attribute);
        }
        continue;
      }
      place(b, attribute);
      if (lineControl == 1 && (b == '\r' || b == '\n')) newLine();
    }
  }
};

TEST_F(GridTest, RunsOfAnyLengthLeaveTheCellsOfLineByLinePlacement) {
  for (uint8_t m : {ASCII, HEX, SYMBOL, PRINTER}) {
    for (int lineControl : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "mode " << int(m) << " line control " << lineControl);
      mode(m);
      clearScreen();
      LineByLineGrid model;
      model.mode = m;
      uint32_t seed = 12345u + m * 7u + static_cast<uint32_t>(lineControl);
      auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
      for (int n = 0; n < 300; ++n) {
        // Runs from 1 byte to some 60 rows of HEX (more than the screen: the whole grid
        // scrolls away within one run), with line breaks and control bytes among them.
        size_t length = 1 + next() % (n % 3 == 0 ? 1000 : 80);
        std::string bytes;
        for (size_t i = 0; i < length; ++i) {
          uint32_t pick = next() % 16;
          bytes += pick == 0 ? '\r' : pick == 1 ? '\n' : static_cast<char>(next() & 0xFF);
        }
        uint8_t attribute = n % 5 == 0 ? ATTR_SENT : ATTR_RECEIVED;
        put(bytes, lineControl, attribute);
        model.run(bytes, attribute, lineControl);
        ASSERT_EQ(memcmp(workArea->textPlane, model.text, sizeof model.text), 0) << "run " << n;
        ASSERT_EQ(memcmp(workArea->attributePlane, model.attributes, sizeof model.attributes), 0)
            << "run " << n;
        ASSERT_EQ(grid.cursorRow, model.row) << "run " << n;
        ASSERT_EQ(grid.cursorColumn, model.column) << "run " << n;
        if (n % 16 == 0) {
          fake::take();
          paint();
        }
      }
    }
  }
}

TEST_F(GridTest, OneWholeClientRequestUntilThePaintCopiesTheCells) {
  mode(HEX);
  for (int r = 0; r < 42; ++r) put("\n", 1);
  paint();
  fake::take();
  // Three scrolled lines in one run: one request.
  put("a\nb\nc\n", 1);
  expectCalls({invalidatedWhole()});
  // Not painted yet: further runs, scrolling or not, and a clear ask for nothing more.
  put("d\n", 1);
  put("e");
  clearScreen();
  expectCalls({});
  EXPECT_EQ(row(0).substr(0, 1), " ");
  // Once the paint has copied the cells, a change asks again.
  paint();
  put("f");
  expectCalls({invalidated(0, 0, W, H), invalidated(24 * W, 0, 27 * W, H)});
  paint();
  clearScreen();
  expectCalls({invalidatedWhole()});
}

// The reader's requests: at most one per interval, the rest owed as one whole-client request.
TEST_F(GridTest, PacedRequestsOweTheWholeClientUntilTheIntervalHasPassed) {
  struct Paced {
    Paced() { paceRepaints(true); }
    ~Paced() { paceRepaints(false); }
  } paced;
  mode(ASCII);
  fake::milliseconds = 1000;
  put("a");
  expectCalls({invalidated(0, 0, W, H)});
  fake::milliseconds = 1000 + kRepaintInterval - 1;
  put("b");
  expectCalls({});
  EXPECT_TRUE(repaintOwed());
  // Paid on its own (the reader has waited the interval for more bytes): the whole client.
  payOwedRepaint(fake::window);
  expectCalls({invalidatedWhole()});
  EXPECT_FALSE(repaintOwed());
  payOwedRepaint(fake::window);
  expectCalls({});

  // Paid by the first request after the interval, which becomes the whole client.
  paint();
  fake::milliseconds += 5;
  put("c");
  EXPECT_TRUE(repaintOwed());
  fake::milliseconds += kRepaintInterval;
  put("d");
  expectCalls({invalidatedWhole()});
  EXPECT_FALSE(repaintOwed());

  // A line break above the bottom row forces its paint: the debt goes with it, unpaced.
  paint();
  fake::milliseconds += kRepaintInterval;
  put("e");
  fake::milliseconds += 1;
  put("f");
  fake::take();
  EXPECT_TRUE(repaintOwed());
  fake::onUpdateWindow = [this] { paint(); };
  put("\n", 1);
  expectCalls({caretAt(0, H), invalidatedWhole(), updated()});
  // The first cell of the new row is inside the interval again: owed.
  EXPECT_TRUE(repaintOwed());
  EXPECT_EQ(row(0).substr(0, 7), "abcdef\n");
}

// A dear paint (a slow host) makes the reader's requests rarer during a stream; the owed
// request once the stream pauses is still the reader's to make after kRepaintInterval.
TEST_F(GridTest, PacedIntervalFollowsThePaintCost) {
  struct Paced {
    Paced() { paceRepaints(true); }
    ~Paced() { paceRepaints(false); }
  } paced;
  EXPECT_EQ(pacedInterval(), kRepaintInterval);
  // Cheap paints: the interval stays at its least.
  for (int i = 0; i < 20; ++i) notePaintCost(1000);
  EXPECT_EQ(pacedInterval(), kRepaintInterval);
  // Paints of 6 ms: kPaintShare times that, once the smoothing has taken them in.
  constexpr uint32_t kDear = 6000;
  static_assert(kDear * kPaintShare / 1000 > kRepaintInterval &&
                    kDear * kPaintShare / 1000 < kLongestRepaintInterval,
                "a cost between the bounds");
  for (int i = 0; i < 100; ++i) notePaintCost(kDear);
  EXPECT_EQ(pacedInterval(), kDear * kPaintShare / 1000);
  uint32_t longer = pacedInterval();
  // One paint held up by the host moves it only part of the way; very dear paints stop at
  // the longest interval.
  notePaintCost(400000);
  EXPECT_LT(pacedInterval(), kLongestRepaintInterval);
  for (int i = 0; i < 20; ++i) notePaintCost(400000);
  EXPECT_EQ(pacedInterval(), kLongestRepaintInterval);
  // And back once the paints are cheaper again.
  for (int i = 0; i < 100; ++i) notePaintCost(kDear);
  EXPECT_EQ(pacedInterval(), longer);

  mode(ASCII);
  fake::milliseconds = 1000;
  put("a");
  expectCalls({invalidated(0, 0, W, H)});
  paint();
  fake::milliseconds += kRepaintInterval;
  put("b");
  expectCalls({});
  EXPECT_TRUE(repaintOwed());
  fake::milliseconds += longer - kRepaintInterval - 1;
  put("c");
  expectCalls({});
  fake::milliseconds += 1;
  put("d");
  expectCalls({invalidatedWhole()});
  EXPECT_FALSE(repaintOwed());
  // The pause rule is unchanged: what is owed is paid when the reader asks, at any time.
  paint();
  fake::milliseconds += 1;
  put("e");
  EXPECT_TRUE(repaintOwed());
  payOwedRepaint(fake::window);
  expectCalls({invalidatedWhole()});

  // A new window forgets the cost.
  initialiseGrid();
  EXPECT_EQ(pacedInterval(), kRepaintInterval);
}

TEST_F(GridTest, WindowThreadRunsAreNotPaced) {
  mode(ASCII);
  fake::milliseconds = 50;
  put("a");
  put("b");
  expectCalls({invalidated(0, 0, W, H), invalidated(W, 0, 2 * W, H)});
  EXPECT_FALSE(repaintOwed());
}

TEST_F(GridTest, RectanglesFollowTheScrollPosition) {
  mode(HEX);
  viewMetrics.scrollX = 18;
  viewMetrics.scrollY = 36;
  put("A");
  expectCalls({invalidated(-18, -36, -9, -18), invalidated(24 * W - 18, -36, 27 * W - 18, -18)});
  EXPECT_EQ(cellOrigin(3, 2).x, 2 * W - 18);
  EXPECT_EQ(cellOrigin(3, 2).y, 3 * H - 36);
}

TEST_F(GridTest, RefusalsAndEmptyRuns) {
  mode(ASCII);
  EXPECT_EQ(put(""), 1);
  EXPECT_TRUE(fake::take().empty());
  EXPECT_EQ(row(0), blanks(112));

  state.frozen = 1;
  EXPECT_EQ(put("abc"), 0);
  state.frozen = 0;
  state.ready = 0;
  EXPECT_EQ(put("abc"), 0);
  state.ready = 1;
  EXPECT_TRUE(fake::take().empty());
  EXPECT_EQ(row(0), blanks(112));
  expectCursor(0, 0);
  // Nothing was kept for later.
  EXPECT_EQ(put("d"), 1);
  EXPECT_EQ(row(0)[0], 'd');
}

TEST_F(GridTest, ClearScreen) {
  mode(ASCII);
  put("some text\n", 1, ATTR_SENT);
  put("more");
  state.receivedCount = 5;
  state.transmittedCount = 6;
  state.errorCount = 7;
  state.screenMode = STRINGS_EDITOR;
  state.frozen = 1;  // clearing works while frozen
  viewMetrics.scrollX = 27;
  fake::take();

  clearScreen();
  for (int r = 0; r < kScreenRows; ++r) {
    ASSERT_EQ(row(r), blanks(112)) << r;
    for (int c = 0; c < kScreenCols; ++c) ASSERT_EQ(attr(r, c), ATTR_RECEIVED);
  }
  expectCursor(0, 0);
  EXPECT_EQ(state.receivedCount, 0u);
  EXPECT_EQ(state.transmittedCount, 0u);
  EXPECT_EQ(state.errorCount, 0u);
  EXPECT_EQ(state.screenMode, ASCII);
  EXPECT_EQ(viewMetrics.scrollX, 27);
  expectCalls({invalidatedWhole()});
}

TEST_F(GridTest, SwitchingToHexBeyondSlot15KeepsBytesOnTheRow) {
  mode(ASCII);
  put(std::string(20, 'x'));
  state.screenMode = HEX;  // as a configuration load does, without homing the cursor
  put("A");
  EXPECT_EQ(row(0), std::string(20, 'x') + blanks(92));
  EXPECT_EQ(row(1).substr(0, 26), std::string("A") + blanks(23) + "41");
  expectCursor(1, 1);
}

TEST_F(GridTest, NewLineFromTheKeyboardUsesTheRunsRectangles) {
  mode(ASCII);
  put("k", 0, ATTR_SENT);
  fake::take();
  newLine(fake::window);
  expectCursor(1, 0);
  expectCalls({caretAt(0, H), invalidated(0, 0, W, H), updated(), invalidated(0, H, W, 2 * H)});
}

}  // namespace
