// The view's arithmetic: scroll maxima, the clamped change of each scroll-bar code, the cells an
// update rectangle meets, and the runs of equal attribute a row is painted in.
#include "screen/view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

ViewMetrics metrics(uint16_t charWidth, uint16_t lineHeight) {
  ViewMetrics view{};
  view.charWidth = charWidth;
  view.lineHeight = lineHeight;
  return view;
}

TEST(ViewSize, AClientAsLargeAsTheGridHidesBothBarsAndHomesThePositions) {
  ViewMetrics view = metrics(8, 16);
  view.scrollX = 30;
  view.scrollY = 40;
  resizeView(view, 112 * 8, 42 * 16);
  EXPECT_EQ(view.scrollMaxX, 0);
  EXPECT_EQ(view.scrollMaxY, 0);
  EXPECT_EQ(view.scrollX, 0);
  EXPECT_EQ(view.scrollY, 0);
  resizeView(view, 2000, 1500);
  EXPECT_EQ(view.scrollMaxX, 0);
  EXPECT_EQ(view.scrollMaxY, 0);
  EXPECT_EQ(view.clientWidth, 2000);
  EXPECT_EQ(view.clientHeight, 1500);
}

TEST(ViewSize, EnlargingWhileScrolledToTheEndDropsToTheNewMaximum) {
  ViewMetrics view = metrics(9, 18);
  resizeView(view, 400, 300);
  EXPECT_EQ(view.scrollMaxX, 112 * 9 - 400);
  EXPECT_EQ(view.scrollMaxY, 42 * 18 - 300);
  view.scrollX = view.scrollMaxX;
  view.scrollY = view.scrollMaxY;
  resizeView(view, 500, 350);
  EXPECT_EQ(view.scrollMaxX, 112 * 9 - 500);
  EXPECT_EQ(view.scrollX, 112 * 9 - 500);
  EXPECT_EQ(view.scrollY, 42 * 18 - 350);
  // Shrinking keeps a position that is still within range.
  resizeView(view, 300, 200);
  EXPECT_EQ(view.scrollX, 112 * 9 - 500);
  EXPECT_EQ(view.scrollY, 42 * 18 - 350);
}

TEST(ViewSize, MaximumNeverGoesBelowZeroNorAbove16Bits) {
  EXPECT_EQ(scrollMaximum(100, 101), 0);
  EXPECT_EQ(scrollMaximum(100, 100), 0);
  EXPECT_EQ(scrollMaximum(100, 40), 60);
  EXPECT_EQ(scrollMaximum(200000, 0), 0xFFFF);
}

struct ScrollCase {
  const char* name;
  unsigned code;
  uint16_t thumb;
  uint16_t position;
  bool acts;
  int32_t change;
};

// Position within 0..maximum = 500, one cell 18 pixels, one page 300 pixels.
const ScrollCase kScrollCases[] = {
    {"line back from the middle", 0, 0, 200, true, -18},
    {"line forward from the middle", 1, 0, 200, true, 18},
    {"line back at 0 does not move", 0, 0, 0, true, 0},
    {"line forward at the maximum does not move", 1, 0, 500, true, 0},
    {"line back near 0 stops at 0", 0, 0, 5, true, -5},
    {"page back from the middle", 2, 0, 400, true, -300},
    {"page back near the start stops at 0", 2, 0, 100, true, -100},
    {"page forward near the end stops exactly at the maximum", 3, 0, 350, true, 150},
    {"page forward from 0", 3, 0, 0, true, 300},
    {"thumb position jumps to the thumb", 4, 123, 400, true, -277},
    {"thumb position beyond the maximum is clamped", 4, 900, 100, true, 400},
    {"thumb track moves nothing", 5, 300, 100, false, 0},
    {"top goes to 0", 6, 0, 321, true, -321},
    {"bottom goes to the maximum", 7, 0, 21, true, 479},
    {"end scroll is ignored", 8, 0, 100, false, 0},
    {"unknown codes are ignored", 200, 0, 100, false, 0},
};

TEST(ViewScroll, EveryCodeGivesItsClampedChange) {
  for (const ScrollCase& c : kScrollCases) {
    int32_t change = 12345;
    bool acts = scrollChange(c.code, c.thumb, c.position, 500, 18, 300, &change);
    EXPECT_EQ(acts, c.acts) << c.name;
    if (c.acts) {
      EXPECT_EQ(change, c.change) << c.name;
      EXPECT_GE(c.position + change, 0) << c.name;
      EXPECT_LE(c.position + change, 500) << c.name;
    } else {
      EXPECT_EQ(change, 12345) << c.name << ": an ignored code must not report a change";
    }
  }
}

TEST(ViewScroll, NothingMovesWhenTheGridFitsTheClient) {
  for (unsigned code : {0u, 1u, 2u, 3u, 4u, 6u, 7u}) {
    int32_t change = 99;
    EXPECT_TRUE(scrollChange(code, 40, 0, 0, 16, 700, &change));
    EXPECT_EQ(change, 0) << "code " << code;
  }
}

struct CellsCase {
  const char* name;
  PixelRect update;
  uint16_t scrollX;
  uint16_t scrollY;
  CellRange expected;
};

TEST(ViewPaint, UpdateRectangleSelectsTheCellsItMeets) {
  const CellsCase cases[] = {
      {"one cell", {8, 16, 16, 32}, 0, 0, {1, 1, 1, 1}},
      {"a rectangle cutting cells part way", {5, 3, 20, 17}, 0, 0, {0, 1, 0, 2}},
      {"the whole client area of a small window", {0, 0, 400, 300}, 0, 0, {0, 18, 0, 49}},
      {"scrolled", {0, 0, 80, 32}, 100, 50, {3, 5, 12, 22}},
      {"bigger than the grid is cut to its last row and column", {0, 0, 2000, 1500}, 0, 0,
       {0, 41, 0, 111}},
      {"wholly right of the grid gives the last column only", {1000, 0, 1200, 16}, 0, 0,
       {0, 0, 111, 111}},
      {"wholly below the grid gives the last row only", {0, 700, 8, 720}, 0, 0,
       {41, 41, 0, 0}},
  };
  ViewMetrics view = metrics(8, 16);
  for (const CellsCase& c : cases) {
    view.scrollX = c.scrollX;
    view.scrollY = c.scrollY;
    CellRange got = visibleCells(c.update, view);
    EXPECT_EQ(got.firstRow, c.expected.firstRow) << c.name;
    EXPECT_EQ(got.lastRow, c.expected.lastRow) << c.name;
    EXPECT_EQ(got.firstColumn, c.expected.firstColumn) << c.name;
    EXPECT_EQ(got.lastColumn, c.expected.lastColumn) << c.name;
  }
}

TEST(ViewPaint, AnEmptyUpdateRectangleAtTheOriginDrawsAtMostTheFirstCell) {
  ViewMetrics view = metrics(9, 18);
  CellRange got = visibleCells(PixelRect{0, 0, 0, 0}, view);
  EXPECT_EQ(got.firstColumn, 0);
  EXPECT_EQ(got.lastColumn, 0);
  EXPECT_EQ(got.firstRow, 0);
  EXPECT_EQ(got.lastRow, 0);
}

std::string describeRuns(const AttributeRun* runs, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += std::to_string(runs[i].firstColumn) + "+" + std::to_string(runs[i].count) + ":" +
            std::to_string(runs[i].attribute) + " ";
  }
  return text;
}

TEST(ViewPaint, ARowIsCutIntoRunsOfEqualAttribute) {
  uint8_t row[kScreenCols];
  AttributeRun runs[kScreenCols];

  memset(row, ATTR_RECEIVED, sizeof row);
  EXPECT_EQ(describeRuns(runs, attributeRuns(row, 0, 111, runs)), "0+112:1 ")
      << "a row of one attribute is one call";

  for (int k = 0; k < kScreenCols; ++k) row[k] = (k % 2) ? ATTR_SENT : ATTR_RECEIVED;
  EXPECT_EQ(attributeRuns(row, 0, 111, runs), 112) << "alternating cells: one run each";
  EXPECT_EQ(describeRuns(runs, attributeRuns(row, 10, 13, runs)), "10+1:1 11+1:0 12+1:1 13+1:0 ");

  memset(row, ATTR_RECEIVED, sizeof row);
  memset(row + 5, ATTR_SENT, 3);
  row[111] = ATTR_EDITOR;
  EXPECT_EQ(describeRuns(runs, attributeRuns(row, 0, 111, runs)), "0+5:1 5+3:0 8+103:1 111+1:2 ");
  EXPECT_EQ(describeRuns(runs, attributeRuns(row, 6, 9, runs)), "6+2:0 8+2:1 ")
      << "a run also ends at the last column drawn";
  EXPECT_EQ(attributeRuns(row, 9, 8, runs), 0) << "first beyond last draws nothing";
}

}  // namespace

namespace {

TEST(ViewGlyphs, BytesShowTheirCodePage437Characters) {
  struct {
    uint8_t byte;
    uint16_t character;
    const char* what;
  } cases[] = {
      {0x00, 0x0020, "NUL is blank"},      {0x01, 0x263A, "smiling face"},
      {0x0D, 0x266A, "CR shows a note"},   {0x0A, 0x25D9, "LF shows an inverse circle"},
      {0x1B, 0x2190, "ESC shows an arrow"}, {0x20, 0x0020, "space"},
      {0x41, 0x0041, "ASCII stays"},       {0x7E, 0x007E, "tilde"},
      {0x7F, 0x2302, "DEL shows a house"}, {0x80, 0x00C7, "C cedilla"},
      {0x82, 0x00E9, "e acute"},           {0xB3, 0x2502, "box vertical"},
      {0xC9, 0x2554, "double box corner"}, {0xDB, 0x2588, "full block"},
      {0xE1, 0x00DF, "sharp s"},           {0xE3, 0x03C0, "pi"},
      {0xFE, 0x25A0, "black square"},      {0xFF, 0x00A0, "no-break space"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kCodePage437Glyphs[c.byte], c.character) << c.what;
  }
  uint8_t bytes[] = {'H', 0x01, 0xB3};
  uint16_t out[3] = {};
  oemGlyphs(bytes, 3, out);
  EXPECT_EQ(out[0], 'H');
  EXPECT_EQ(out[1], 0x263A);
  EXPECT_EQ(out[2], 0x2502);
}

}  // namespace
