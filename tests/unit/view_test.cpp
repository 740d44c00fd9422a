// The view's arithmetic: scroll maxima, the clamped change of each scroll-bar code, the cells an
// update rectangle meets, and the runs of equal attribute a row is painted in.
#include "screen/view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks drawing and scrolling arithmetic as plain function calls, with no window involved. The
// size and paint tests build a zeroed ViewMetrics holding just a cell size, set scroll positions
// by hand, and compare results with numbers worked out for a grid of 112 columns by 42 rows. The
// scroll tests pass position, maximum, line and page directly. The box-drawing tests paint the
// rectangles of a byte into a small pixel map and compare its edges with those of reference bytes,
// so they demand consistency between cells rather than fixed pixel positions.
ViewMetrics metrics(uint16_t charWidth, uint16_t lineHeight) {
  ViewMetrics view{};
  view.charWidth = charWidth;
  view.lineHeight = lineHeight;
  return view;
}

// At 8 x 16 the grid is 896 x 672 pixels, so an equal client leaves nothing to scroll and the
// positions 30 and 40 must be pulled back to 0. A larger client must give 0 too, not a negative
// maximum, while the stored client size stays the real one.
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

// The grid is 1008 x 756 pixels here. Growing the client from 400 x 300 to 500 x 350 lowers the
// maxima from 608 and 456 to 508 and 406, and positions at the old end must follow, or the view
// would show space past the grid.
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
  // The maxima have risen to 708 and 556, so 508 and 406 are still valid; a resize clamps a
  // position but does not keep it stuck to the end.
  EXPECT_EQ(view.scrollX, 112 * 9 - 500);
  EXPECT_EQ(view.scrollY, 42 * 18 - 350);
}

TEST(ViewSize, MaximumNeverGoesBelowZeroNorAbove16Bits) {
  EXPECT_EQ(scrollMaximum(100, 101), 0);
  EXPECT_EQ(scrollMaximum(100, 100), 0);
  EXPECT_EQ(scrollMaximum(100, 40), 60);
  // The result saturates. Plain truncation to 16 bits would turn 200000 into 3392, a believable
  // but wrong maximum.
  EXPECT_EQ(scrollMaximum(200000, 0), 0xFFFF);
}

struct ScrollCase {
  const char* name;
  unsigned code;
  // Matters for code 4, which takes it as the wanted position; the row with code 5 sets it to show
  // that it has no effect there.
  uint16_t thumb;
  uint16_t position;
  // The expected return value. It is true for a handled code even when clamping leaves a change of
  // 0, so "handled" and "moved" are separate answers.
  bool acts;
  // The signed distance from position to the clamped target, not the new position: thumb 900 from
  // 100 is cut to 500 and gives 400. Not compared when acts is false.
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
    // A marker outside -500..500, the span a valid change can have here, so a write to the output
    // for an ignored code shows up.
    int32_t change = 12345;
    bool acts = scrollChange(c.code, c.thumb, c.position, 500, 18, 300, &change);
    EXPECT_EQ(acts, c.acts) << c.name;
    if (c.acts) {
      EXPECT_EQ(change, c.change) << c.name;
      // Both operands are promoted to signed int before the addition, so a change that went too
      // far back would appear as a negative sum instead of wrapping.
      EXPECT_GE(c.position + change, 0) << c.name;
      EXPECT_LE(c.position + change, 500) << c.name;
    } else {
      EXPECT_EQ(change, 12345) << c.name << ": an ignored code must not report a change";
    }
  }
}

// With maximum 0 the handled codes still return true but must write 0 over the marker 99, even
// with a page of 700 or a thumb of 40. Code 5 is left out because it is not handled at all.
TEST(ViewScroll, NothingMovesWhenTheGridFitsTheClient) {
  for (unsigned code : {0u, 1u, 2u, 3u, 4u, 6u, 7u}) {
    int32_t change = 99;
    EXPECT_TRUE(scrollChange(code, 40, 0, 0, 16, 700, &change));
    EXPECT_EQ(change, 0) << "code " << code;
  }
}

struct CellsCase {
  const char* name;
  // Left, top, right, bottom in client pixels, with right and bottom exclusive: 8..16 at a cell
  // width of 8 is column 1 alone.
  PixelRect update;
  uint16_t scrollX;
  uint16_t scrollY;
  // First and last row, then first and last column, all inclusive.
  CellRange expected;
};

// The scroll position is added before dividing by the cell size, and the last cell comes from the
// last pixel inside the rectangle. For "scrolled", x runs from 100 to 179, giving columns 12 to
// 22, and y from 50 to 81, giving rows 3 to 5.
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

// The right and bottom edges are exclusive, so the last pixel of this rectangle would be -1. That
// must end as cell 0, neither a negative index nor a wrapped value that is then cut to the far end
// of the grid.
TEST(ViewPaint, AnEmptyUpdateRectangleAtTheOriginDrawsAtMostTheFirstCell) {
  ViewMetrics view = metrics(9, 18);
  CellRange got = visibleCells(PixelRect{0, 0, 0, 0}, view);
  EXPECT_EQ(got.firstColumn, 0);
  EXPECT_EQ(got.lastColumn, 0);
  EXPECT_EQ(got.firstRow, 0);
  EXPECT_EQ(got.lastRow, 0);
}

// Writes each run as "first+count:attribute " so that a whole list compares as one string. Callers
// pass attributeRuns(...) as the count argument; it is evaluated before this body starts, so runs
// is already filled when it is read here.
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
  // One entry per column is the worst case, reached when neighbouring cells all differ;
  // attributeRuns gets no capacity, so the caller must provide enough room.
  AttributeRun runs[kScreenCols];

  memset(row, ATTR_RECEIVED, sizeof row);
  EXPECT_EQ(describeRuns(runs, attributeRuns(row, 0, 111, runs)), "0+112:1 ")
      << "a row of one attribute is one call";

  for (int k = 0; k < kScreenCols; ++k) row[k] = (k % 2) ? ATTR_SENT : ATTR_RECEIVED;
  EXPECT_EQ(attributeRuns(row, 0, 111, runs), 112) << "alternating cells: one run each";
  // Runs carry absolute column numbers: drawing from column 10 starts at 10, not 0.
  EXPECT_EQ(describeRuns(runs, attributeRuns(row, 10, 13, runs)), "10+1:1 11+1:0 12+1:1 13+1:0 ");

  memset(row, ATTR_RECEIVED, sizeof row);
  // Columns 5 to 7 change, which splits the row into 5 + 3 + 103 + 1 = 112 cells. Drawing 6 to 9
  // then starts inside the changed run and must report just its remaining 2 cells.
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
  // Zeroed so that an element oemGlyphs failed to write would show as 0, which none of the three
  // expected characters is.
  uint16_t out[3] = {};
  oemGlyphs(bytes, 3, out);
  EXPECT_EQ(out[0], 'H');
  EXPECT_EQ(out[1], 0x263A);
  EXPECT_EQ(out[2], 0x2502);
}

// The pixels a shaped byte sets in a cell of width x height.
struct CellPixels {
  int width, height;
  // Row by row, width * height entries; at() does no range check, so x and y must lie inside the
  // cell.
  std::vector<bool> set;
  bool at(int x, int y) const { return set[y * width + x]; }
  // Which pixels of one edge are set, as a string of '#' and '.'.
  std::string edge(char side) const {
    // Top and bottom read left to right, left and right read top to bottom, so strings from
    // opposite edges compare position by position. A side other than 't', 'b' or 'l' is taken as
    // the right edge.
    std::string out;
    int n = side == 't' || side == 'b' ? width : height;
    for (int i = 0; i < n; ++i) {
      bool on = side == 't' ? at(i, 0) : side == 'b' ? at(i, height - 1)
              : side == 'l' ? at(0, i) : at(width - 1, i);
      out += on ? '#' : '.';
    }
    return out;
  }
};

// Paints the rectangles of a shaped byte into an empty map; overlaps do no harm because a pixel is
// simply set again. Each rectangle must be non-empty and inside the cell, with right and bottom
// exclusive. The shade value is not looked at here.
CellPixels rasterise(uint8_t byte, int width, int height) {
  CellShapes shapes;
  EXPECT_TRUE(cellShapes(byte, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                         &shapes));
  CellPixels cell{width, height, std::vector<bool>(width * height, false)};
  for (int i = 0; i < shapes.count; ++i) {
    const PixelRect& r = shapes.rects[i];
    EXPECT_TRUE(0 <= r.left && r.left < r.right && r.right <= width && 0 <= r.top &&
                r.top < r.bottom && r.bottom <= height)
        << "byte " << int(byte) << " rectangle " << i << " leaves the cell";
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) cell.set[y * width + x] = true;
  }
  return cell;
}

// Box-drawing bytes join their neighbours: what meets an edge is one of three patterns (none,
// a single line, a double line), the same for every byte, so a cell whose down arm is double
// continues into any cell below whose up arm is double, without a gap.
TEST(ViewBoxDrawing, EveryArmMeetsTheEdgeInOneOfThreePatterns) {
  // Arms (up, down, left, right) of a few bytes, from their names in code page 437.
  struct {
    uint8_t byte;
    // Each digit is the number of lines on that arm and doubles as the index into the pattern
    // arrays: "0201" for 0xD6 means nothing up, double down, nothing left, single right.
    const char* arms;
  } known[] = {{0xB3, "1100"}, {0xBA, "2200"}, {0xC4, "0011"}, {0xCD, "0022"},
               {0xC9, "0202"}, {0xBC, "2020"}, {0xC5, "1111"}, {0xCE, "2222"},
               {0xD8, "1122"}, {0xD7, "2211"}, {0xB5, "1120"}, {0xD6, "0201"}};
  // Odd and even widths are both covered, since centring a line rounds differently in each.
  const int sizes[3][2] = {{9, 18}, {8, 16}, {12, 24}};
  for (const auto& size : sizes) {
    int w = size[0], h = size[1];
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    // The references come from the plain single and double lines at the same cell size, indexed 0
    // none, 1 single, 2 double.
    std::string vertical[3] = {std::string(w, '.'), rasterise(0xB3, w, h).edge('t'),
                               rasterise(0xBA, w, h).edge('t')};
    std::string horizontal[3] = {std::string(h, '.'), rasterise(0xC4, w, h).edge('l'),
                                 rasterise(0xCD, w, h).edge('l')};
    // Without these checks, patterns that had collapsed into one another would let the comparisons
    // below pass while proving little.
    EXPECT_NE(vertical[1], vertical[0]);
    EXPECT_NE(vertical[2], vertical[1]);
    EXPECT_NE(horizontal[2], horizontal[1]);
    for (const auto& k : known) {
      CellPixels cell = rasterise(k.byte, w, h);
      EXPECT_EQ(cell.edge('t'), vertical[k.arms[0] - '0']) << std::hex << int(k.byte);
      EXPECT_EQ(cell.edge('b'), vertical[k.arms[1] - '0']) << std::hex << int(k.byte);
      EXPECT_EQ(cell.edge('l'), horizontal[k.arms[2] - '0']) << std::hex << int(k.byte);
      EXPECT_EQ(cell.edge('r'), horizontal[k.arms[3] - '0']) << std::hex << int(k.byte);
    }
    // Across the whole line-drawing range the test asks just that an edge shows one of the known
    // patterns; which one is checked for the bytes listed above.
    for (int b = 0xB3; b <= 0xDA; ++b) {
      CellPixels cell = rasterise(static_cast<uint8_t>(b), w, h);
      for (char side : {'t', 'b'}) {
        std::string e = cell.edge(side);
        EXPECT_TRUE(e == vertical[0] || e == vertical[1] || e == vertical[2])
            << std::hex << b << " " << side << " " << e;
      }
      for (char side : {'l', 'r'}) {
        std::string e = cell.edge(side);
        EXPECT_TRUE(e == horizontal[0] || e == horizontal[1] || e == horizontal[2])
            << std::hex << b << " " << side << " " << e;
      }
    }
    // A vertical double line is whole from the top edge to the bottom edge (no gap at a row
    // boundary, which is what a font's glyph leaves).
    CellPixels bar = rasterise(0xBA, w, h);
    for (int x = 0; x < w; ++x) {
      if (vertical[2][x] != '#') continue;
      for (int y = 0; y < h; ++y) EXPECT_TRUE(bar.at(x, y)) << "column " << x << " row " << y;
    }
    // The double corner closes: the outer lines meet, nothing lies outside them.
    CellPixels corner = rasterise(0xC9, w, h);
    // The first set pixel along each edge is the outer line of the pair, because 0xC9 runs down
    // and right and so has its outside at the top left.
    int outerX = static_cast<int>(vertical[2].find('#'));
    int outerY = static_cast<int>(horizontal[2].find('#'));
    EXPECT_TRUE(corner.at(outerX, outerY));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (x < outerX || y < outerY) {
          EXPECT_FALSE(corner.at(x, y)) << x << "," << y;
        }
      }
    }
    // The inner lines meet at their own corner and stop there: nothing of them reaches out
    // towards the outer lines.
    auto secondLine = [](const std::string& e) {
      // Finds the first line, then the gap after it, then the next set pixel: "..#.#...." gives 2,
      // 3 and finally 4. It relies on a gap between the two lines.
      return static_cast<int>(e.find('#', e.find('.', e.find('#'))));
    };
    int innerX = secondLine(vertical[2]), innerY = secondLine(horizontal[2]);
    EXPECT_TRUE(corner.at(innerX, innerY));
    // Length of the first run of set pixels, 1 in "..#.#....". The checks below start past the
    // outer line by this much, so they look at the gap alone.
    int thickness = static_cast<int>(vertical[2].find('.', outerX)) - outerX;
    for (int y = outerY + thickness; y < innerY; ++y)
      EXPECT_FALSE(corner.at(innerX, y)) << "row " << y;
    for (int x = outerX + thickness; x < innerX; ++x)
      EXPECT_FALSE(corner.at(x, innerY)) << "col " << x;
  }
}

// Integer halves decide who gets the odd pixel: at width 9, w / 2 is 4, so the left block covers
// columns 0 to 3 and the right block 4 to 8. The two meet without overlap, and pixels outside a
// block must stay clear.
TEST(ViewBoxDrawing, BlocksFillTheirPartOfTheCellAndShadesTheWholeCell) {
  const int w = 9, h = 18;
  struct {
    uint8_t byte;
    int left, top, right, bottom;
  } blocks[] = {{0xDB, 0, 0, w, h}, {0xDC, 0, h / 2, w, h}, {0xDD, 0, 0, w / 2, h},
                {0xDE, w / 2, 0, w, h}, {0xDF, 0, 0, w, h / 2}};
  for (const auto& b : blocks) {
    CellPixels cell = rasterise(b.byte, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(cell.at(x, y), x >= b.left && x < b.right && y >= b.top && y < b.bottom)
            << std::hex << int(b.byte) << " at " << std::dec << x << "," << y;
      }
    }
  }
  for (uint8_t shade : {0xB0, 0xB1, 0xB2}) {
    CellShapes shapes;
    ASSERT_TRUE(cellShapes(shade, w, h, &shapes));
    // Relies on the three shade constants being consecutive in the order of the bytes. A shade
    // reports no rectangles, so a caller that looked at count alone would draw nothing.
    EXPECT_EQ(shapes.shade, SHADE_LIGHT + (shade - 0xB0));
    EXPECT_EQ(shapes.count, 0);
  }
  // 0xAF and 0xE0 sit just outside the shaped range 0xB0..0xDF and pin its ends; 0xFE is refused
  // although its character is a square.
  for (uint8_t glyph : {0x41, 0xAF, 0xE0, 0xFE, 0x00}) {
    CellShapes shapes;
    EXPECT_FALSE(cellShapes(glyph, w, h, &shapes)) << int(glyph);
  }
}

}  // namespace
