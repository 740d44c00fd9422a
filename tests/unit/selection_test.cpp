// The mouse selection: which cells a drag selects (running lines and blocks), how scrolling
// moves and clears it, what Copy and Copy as hex make of a known screen, and what Paste sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/paste.h"
#include "screen/grid.h"
#include "screen/selection.h"
#include "screen/view.h"
#include "serial/file_sender.h"
#include "serial/port.h"
#include "support/fake_port.h"
#include "support/fake_seam.h"

namespace {

// Cells are 9 by 18 pixels and the scroll position is in pixels too, so scrollX 27 moves the view
// by 3 columns and scrollY 36 by 2 rows. The remaining fields stay zero.
ViewMetrics metrics(uint16_t scrollX = 0, uint16_t scrollY = 0) {
  ViewMetrics v = {};
  v.charWidth = 9;
  v.lineHeight = 18;
  v.scrollX = scrollX;
  v.scrollY = scrollY;
  return v;
}

// A screen of blanks with `text` written from (row, column).
void writeAt(uint8_t* plane, int row, int column, const std::string& text) {
  // No terminator is written and nothing is checked against the row or the plane: text that passes
  // column 111 runs on into the next row, so callers must pick a position where it fits.
  memcpy(plane + row * kScreenCols + column, text.data(), text.size());
}

// Plain ASCII units stay readable in the expected strings; a unit of 128 or more becomes '#', so
// these comparisons show that a glyph is there but not which one.
std::string narrow(const std::vector<uint16_t>& units) {
  std::string out;
  for (uint16_t u : units) out += u < 128 ? static_cast<char>(u) : '#';
  return out;
}

std::string copied(const SelectionSpan& span, const uint8_t* plane) {
  // Room for the largest copy: every cell of every row plus CR LF for each. The returned count
  // then trims the vector to what was written.
  std::vector<uint16_t> units(kScreenRows * (kScreenCols + 2));
  units.resize(selectionText(span, plane, units.data(), units.size()));
  return narrow(units);
}

std::string copiedHex(const SelectionSpan& span, const uint8_t* plane) {
  // A full row takes at most 112 * 3 = 336 characters (two digits and a space per cell) and 2 for
  // CR LF, which gives 338.
  std::string out(kScreenRows * 338, '\0');
  out.resize(selectionHex(span, plane, &out[0], out.size()));
  return out;
}

// A whole drag from press to release with the scroll count unchanged throughout. `scrolled` is the
// count the positions belong to; a later selectionSpan call with a higher count sees the selection
// moved up by the difference.
Selection dragged(CellPosition from, CellPosition to, SelectionShape shape, uint32_t scrolled = 0) {
  Selection s = {};
  beginSelection(s, from, scrolled, shape);
  extendSelection(s, to, scrolled);
  endSelection(s);
  return s;
}

TEST(SelectionTest, PixelsMapToCellsWithTheScrollPositionAndClampIntoTheGrid) {
  struct Case {
    int32_t x, y;
    uint16_t scrollX, scrollY;
    int row, column;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},         {8, 17, 0, 0, 0, 0},       {9, 18, 0, 0, 1, 1},
      {100, 40, 0, 0, 2, 11},     {0, 0, 27, 36, 2, 3},      {-5, -5, 0, 0, 0, 0},
      {5000, 5000, 0, 0, 41, 111}, {1007, 755, 0, 0, 41, 111},
  };
  for (const Case& c : cases) {
    CellPosition cell = cellAtPoint(c.x, c.y, metrics(c.scrollX, c.scrollY));
    EXPECT_EQ(cell.row, c.row) << c.x << "," << c.y;
    EXPECT_EQ(cell.column, c.column) << c.x << "," << c.y;
  }
}

TEST(SelectionTest, AClickAloneSelectsNothingAndADragSelectsFromAnchorToHead) {
  Selection s = {};
  SelectionSpan span;
  beginSelection(s, {3, 4}, 0, SELECT_LINES);
  // The result is false as long as the head has not left the anchor, and the selection then stays
  // empty after the release.
  EXPECT_FALSE(extendSelection(s, {3, 4}, 0));
  endSelection(s);
  EXPECT_FALSE(selectionSpan(s, 0, &span)) << "a click must not select";

  // Backwards, over rows: reading order all the same.
  s = dragged({5, 10}, {3, 100}, SELECT_LINES);
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  EXPECT_EQ(span.firstRow, 3);
  EXPECT_EQ(span.firstColumn, 100);
  EXPECT_EQ(span.lastRow, 5);
  EXPECT_EQ(span.lastColumn, 10);
  int first, last;
  // For running lines the first row goes from its start column to the right edge, rows between are
  // whole, and the last row ends at its end column. A row outside the span gives false.
  ASSERT_TRUE(selectedColumns(span, 3, &first, &last));
  EXPECT_EQ(first, 100);
  EXPECT_EQ(last, 111);
  ASSERT_TRUE(selectedColumns(span, 4, &first, &last));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 111);
  ASSERT_TRUE(selectedColumns(span, 5, &first, &last));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 10);
  EXPECT_FALSE(selectedColumns(span, 6, &first, &last));

  // A block takes the same columns on every row.
  s = dragged({5, 10}, {3, 100}, SELECT_BLOCK);
  // The corners were dragged from lower left to upper right; the block still runs from the smaller
  // column, 10, to the larger, 100.
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  ASSERT_TRUE(selectedColumns(span, 4, &first, &last));
  EXPECT_EQ(first, 10);
  EXPECT_EQ(last, 100);

  // Back onto the anchor after leaving it: that one cell.
  beginSelection(s, {1, 1}, 0, SELECT_LINES);
  EXPECT_TRUE(extendSelection(s, {1, 2}, 0));
  EXPECT_TRUE(extendSelection(s, {1, 1}, 0));
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  EXPECT_EQ(span.firstColumn, 1);
  EXPECT_EQ(span.lastColumn, 1);
}

TEST(SelectionTest, ScrollingMovesTheSelectionUpCutsItAtTheTopAndClearsItWhenGone) {
  Selection s = dragged({2, 5}, {4, 7}, SELECT_LINES, 1000);
  SelectionSpan span;
  // One line has scrolled since the drag (1001 - 1000), so rows 2 to 4 are now rows 1 to 3 with
  // their columns unchanged.
  ASSERT_TRUE(selectionSpan(s, 1001, &span));
  EXPECT_EQ(span.firstRow, 1);
  EXPECT_EQ(span.lastRow, 3);
  EXPECT_EQ(span.firstColumn, 5);
  // Three lines up, rows 2 to 4 become -1 to 1. The start is cut to row 0, and to column 0 because
  // that row was a whole middle row of the running selection.
  ASSERT_TRUE(selectionSpan(s, 1003, &span));  // the first row has scrolled away
  EXPECT_EQ(span.firstRow, 0);
  EXPECT_EQ(span.firstColumn, 0);
  EXPECT_EQ(span.lastRow, 1);
  EXPECT_EQ(span.lastColumn, 7);
  // The last row would be 4 - 5 = -1. This call also changes the selection itself by clearing
  // `shown`, which is why asking again with the old count 1000 finds nothing.
  EXPECT_FALSE(selectionSpan(s, 1005, &span));  // all of it gone
  EXPECT_FALSE(s.shown);
  EXPECT_FALSE(selectionSpan(s, 1000, &span)) << "a cleared selection does not come back";

  // The scroll count wraps at 2^32; the selection still moves by the difference.
  s = dragged({0, 0}, {1, 3}, SELECT_BLOCK, 0xFFFFFFFFu);
  // In 32-bit arithmetic 0 - FFFFFFFFh is 1, so rows 0 and 1 move up by one and only the former
  // row 1 is left, at row 0.
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  EXPECT_EQ(span.firstRow, 0);
  EXPECT_EQ(span.lastRow, 0);
  EXPECT_EQ(span.firstColumn, 0);
  EXPECT_EQ(span.lastColumn, 3);
}

TEST(SelectionTest, CopyTakesTheCellsAsCodePage437TextWithoutTrailingBlanks) {
  std::vector<uint8_t> plane(kScreenRows * kScreenCols, ' ');
  writeAt(plane.data(), 0, 0, "*IDN?");
  writeAt(plane.data(), 1, 0, "TALVO,SIM,0,1.0\r\n");
  writeAt(plane.data(), 2, 4, "x = 3");
  // With the rest of row 3 blank, this zero must count as a blank too: the size check on the whole
  // screen below expects row 3 to add nothing but its row end.
  plane[3 * kScreenCols + 0] = 0;  // an unwritten-looking cell
  SelectionSpan span;

  Selection s = dragged({0, 0}, {2, 111}, SELECT_LINES);
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  // CR and LF cells show as their code page 437 glyphs (music note, inverse circle).
  EXPECT_EQ(copied(span, plane.data()), "*IDN?\r\nTALVO,SIM,0,1.0##\r\n    x = 3");

  // Columns 5 and 6 of rows 1 and 2. Row 2 has 'x' in column 4, so the block holds a blank and
  // '='; the leading blank is kept, as only trailing ones are dropped.
  s = dragged({2, 5}, {1, 6}, SELECT_BLOCK);
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  EXPECT_EQ(copied(span, plane.data()), ",S\r\n =");
  EXPECT_EQ(copiedHex(span, plane.data()), "2C 53\r\n20 3D");

  selectWholeScreen(s, 0);
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  std::string all = copied(span, plane.data());
  EXPECT_EQ(all.substr(0, 35), "*IDN?\r\nTALVO,SIM,0,1.0##\r\n    x = 3");
  // Rows 0 to 2 give 5, 17 and 9 characters with two row ends between them. The other 39 row ends
  // follow rows 2 to 40; the last row has none.
  EXPECT_EQ(all.size(), 5 + 2 + 17 + 2 + 9 + 39 * 2u) << "41 row ends, blank rows empty";

  // Glyphs: the whole byte range as code page 437 shows it.
  std::vector<uint16_t> units(300);
  // Row 0 has 112 cells, so it takes the bytes 128 to 239, and the index into `units` is the byte
  // minus 128.
  for (int b = 0; b < 112; ++b) plane[b] = static_cast<uint8_t>(b + 128);
  s = dragged({0, 0}, {0, 111}, SELECT_LINES);
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  units.resize(selectionText(span, plane.data(), units.data(), units.size()));
  ASSERT_EQ(units.size(), 112u);
  for (int b = 0; b < 112; ++b) EXPECT_EQ(units[b], kCodePage437Glyphs[b + 128]) << b;
  EXPECT_EQ(units[0], 0x00C7);  // 80h: C cedilla
  EXPECT_EQ(units[0xC4 - 128], 0x2500);  // C4h: the horizontal box line
}

TEST(SelectionTest, CopyAsHexGivesTheSelectedBytes) {
  std::vector<uint8_t> plane(kScreenRows * kScreenCols, ' ');
  // The explicit length keeps the embedded zero byte, where a plain literal would end. The zero
  // must come out as 00 because FF follows it; the blanks after FF are dropped.
  writeAt(plane.data(), 5, 0, std::string("AB\r\0\xFF", 5));
  SelectionSpan span;
  Selection s = dragged({5, 0}, {5, 111}, SELECT_LINES);
  ASSERT_TRUE(selectionSpan(s, 0, &span));
  EXPECT_EQ(copiedHex(span, plane.data()), "41 42 0D 00 FF");
  // A capacity too small cuts the text, never writes past it.
  char small[5];
  EXPECT_EQ(selectionHex(span, plane.data(), small, sizeof small), 5u);
  // Five characters hold two byte pairs and the space between them. The string is built with its
  // length because the array has no room for a terminator.
  EXPECT_EQ(std::string(small, 5), "41 42");
}

TEST(SelectionTest, PasteTurnsTextIntoTheBytesTheScreenShows) {
  struct Case {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"*IDN?\r\n", "*IDN?\r\n"},
      {u"\t~", "\t~"},
      {u"\u00C7\u00FC\u2500\u2588", "\x80\x81\xC4\xDB"},
      {u"\u263A\u266A\u2302", "\x01\x0D\x7F"},  // control-byte glyphs come back as those bytes
      {u"\u00A0", "\xFF"},
      {u"\u20AC\u4E2D", "??"},                    // not in code page 437
      {u"a\U0001F600b", "a?b"},                   // a surrogate pair is one character
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    // The length is given in UTF-16 units, so the result can be shorter than the input: the last
    // case has 4 units and gives 3 bytes.
    size_t n = pasteBytes(reinterpret_cast<const uint16_t*>(c.text.data()), c.text.size(), out,
                          sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes);
  }
  // Every byte's glyph pastes back as that byte, except the space-like ones (0, 20h), which
  // paste as a space, and the printable ASCII, which is itself.
  for (int b = 1; b < 256; ++b) {
    uint16_t glyph = kCodePage437Glyphs[b];
    // Starts at 0, a value the loop never expects, so an output left unwritten cannot pass.
    uint8_t out = 0;
    ASSERT_EQ(pasteBytes(&glyph, 1, &out, 1), 1u);
    EXPECT_EQ(out, b) << "byte " << b;
  }
}

// Pastes run against the fake port and a work area of the test's own. The fake's settings and
// recorded transmits are globals, so they are reset before each test; otherwise a closed port or a
// small `room` would carry over.
class PasteTest : public ::testing::Test {
 protected:
  TestWorkArea area;
  void SetUp() override {
    fakeport::reset();
    state.screenMode = ASCII;
  }
};

TEST_F(PasteTest, APasteIsSentOnceAndEchoedInTheSentColourWithItsLineBreaks) {
  std::u16string text = u"ab\r\ncd\re";
  size_t n = pasteText(fake::window, reinterpret_cast<const uint16_t*>(text.data()), text.size());
  EXPECT_EQ(n, 8u);
  ASSERT_EQ(fakeport::transmits.size(), 1u);
  EXPECT_EQ(std::string(fakeport::transmits[0].begin(), fakeport::transmits[0].end()),
            "ab\r\ncd\re");
  auto cell = [](int row, int column) { return workArea->textPlane[row * kScreenCols + column]; };
  auto attribute = [](int row, int column) {
    return workArea->attributePlane[row * kScreenCols + column];
  };
  EXPECT_EQ(cell(0, 0), 'a');
  // CR and LF take cells of their own on the row they end, and the text after them goes to the
  // next row. The lone CR after "cd" breaks the line as well, which puts 'e' on row 2.
  EXPECT_EQ(cell(0, 2), '\r');
  EXPECT_EQ(cell(0, 3), '\n');
  EXPECT_EQ(cell(1, 0), 'c') << "CR LF breaks the line once";
  EXPECT_EQ(cell(2, 0), 'e');
  EXPECT_EQ(attribute(0, 0), ATTR_SENT);
  EXPECT_EQ(attribute(2, 0), ATTR_SENT);
  EXPECT_EQ(grid.cursorRow, 2);
  EXPECT_EQ(grid.cursorColumn, 1);
}

TEST_F(PasteTest, WithNoPortOpenAPasteIsEchoedAndSentNowhereAsTypedKeysAre) {
  fakeport::open = false;
  std::u16string text = u"ok";
  EXPECT_EQ(pasteText(fake::window, reinterpret_cast<const uint16_t*>(text.data()), text.size()),
            2u);
  EXPECT_FALSE(sendRunning()) << "no send may wait for a port";
  // The fake records the transmit even with the port closed, so one entry here shows that the
  // bytes took the direct path and were not left with the paced sender.
  ASSERT_EQ(fakeport::transmits.size(), 1u);
  EXPECT_EQ(workArea->textPlane[1], 'k');
}

TEST_F(PasteTest, APasteTheQueueCannotTakeGoesThroughThePacedSender) {
  // Six bytes do not fit in a room of 3. The paste is not split: nothing is transmitted now, the
  // return value still counts all six, and the sender holds them.
  fakeport::room = 3;
  std::u16string text = u"abcdef";
  EXPECT_EQ(pasteText(fake::window, reinterpret_cast<const uint16_t*>(text.data()), text.size()),
            6u);
  EXPECT_TRUE(fakeport::transmits.empty()) << "nothing may go into a queue without room";
  EXPECT_TRUE(sendRunning());
  fakeport::room = kTransmitQueue;
  // The test drives the sender by hand. With the room back, one tick transmits the whole text,
  // echoes it in the sent colour and ends the send.
  sendTick();
  ASSERT_EQ(fakeport::transmits.size(), 1u);
  EXPECT_EQ(std::string(fakeport::transmits[0].begin(), fakeport::transmits[0].end()), "abcdef");
  EXPECT_EQ(workArea->textPlane[5], 'f');
  EXPECT_EQ(workArea->attributePlane[5], ATTR_SENT);
  EXPECT_FALSE(sendRunning());
}

}  // namespace
