/*
 * Works out scroll limits and moves, the cells an update touches, and the pieces a row is drawn
 * from. resizeView sets the maxima that scrollChange is then given as its upper bound, and
 * visibleCells uses the resulting positions to turn client pixels into cells. attributeRuns then
 * splits a row by colour. For box-drawing and block bytes, cellShapes looks up the four arms of
 * the character and has axisSegments lay out the vertical and then the horizontal lines as
 * rectangles. Results go to the caller through return values and arguments; nothing is drawn here.
 */
#include "screen/view.h"

#include <algorithm>

uint16_t scrollMaximum(uint32_t gridPixels, uint32_t clientPixels) {
  // Tested before subtracting, because the unsigned difference would wrap to a huge maximum when
  // the client area is the larger.
  if (gridPixels <= clientPixels) return 0;
  uint32_t excess = gridPixels - clientPixels;
  return static_cast<uint16_t>(std::min<uint32_t>(excess, 0xFFFF));
}

// Needs charWidth and lineHeight set first; while they are 0 both maxima and positions become 0.
// It changes scrollX and scrollY without taking gridCellsLock, so holding that lock is up to the
// caller.
void resizeView(ViewMetrics& view, uint16_t width, uint16_t height) {
  view.clientWidth = width;
  view.clientHeight = height;
  view.scrollMaxY = scrollMaximum(uint32_t{kScreenRows} * view.lineHeight, height);
  // Lowering the position pulls the grid back when the window grows. 42 rows of 16 pixels in a
  // height of 480 give a maximum of 192, so a position of 300 becomes 192.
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
    // The thumb is an absolute position and is turned into a change like the other codes.
    case SCROLL_THUMB_POSITION: d = int32_t{thumb} - position; break;
    case SCROLL_TO_START: d = -int32_t{position}; break;
    case SCROLL_TO_END: d = int32_t{maximum} - position; break;
    default: return false;  // SB_THUMBTRACK, SB_ENDSCROLL and anything unknown
  }
  // From position 190 with maximum 200, a line of 16 is cut to 10; from position 5, a line back is
  // cut to -5. A position already above the maximum is brought down to it even by a step of 0.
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
  // The right edge is exclusive, so the last pixel is one less: with 8 pixel cells and right = 16,
  // pixel 15 gives column 1, where 16 would add column 2.
  int32_t right = update.right - 1 + view.scrollX;
  int32_t top = update.top + view.scrollY;
  int32_t bottom = update.bottom - 1 + view.scrollY;
  CellRange range;
  range.firstColumn = std::clamp<int32_t>(left / view.charWidth, 0, kScreenCols - 1);
  // Capped only from above. A last pixel 8 or more left of the grid, with 8 pixel cells, gives a
  // negative column below firstColumn, which marks the range as empty.
  range.lastColumn = std::min<int32_t>(right / view.charWidth, kScreenCols - 1);
  range.firstRow = std::clamp<int32_t>(top / view.lineHeight, 0, kScreenRows - 1);
  range.lastRow = std::min<int32_t>(bottom / view.lineHeight, kScreenRows - 1);
  return range;
}

int attributeRuns(const uint8_t* attributes, int first, int last, AttributeRun* runs) {
  int count = 0;
  int column = first;
  while (column <= last) {
    // Attributes 1 1 0 0 0 1 in columns 0..5 give runs of 2, 3 and 1 starting at columns 0, 2 and
    // 5. The runs touch without gaps, so together they cover first..last.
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

// Indexed by the byte itself. Copy reads it forwards and glyphByte searches it backwards, so a
// changed entry alters both; 32..126 must map to themselves because pasteBytes passes ASCII
// straight through.
const uint16_t kCodePage437Glyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

void oemGlyphs(const uint8_t* bytes, int count, uint16_t* out) {
  for (int i = 0; i < count; ++i) out[i] = kCodePage437Glyphs[bytes[i]];
}

namespace {

// Arms of the box-drawing bytes B3h..DAh: up, down, left, right; 0 none, 1 single, 2 double.
const char kBoxArms[40][5] = {
    "1100", "1110", "1120", "2210", "0210", "0120", "2220", "2200",  // B3..BA
    "0220", "2020", "2010", "1020", "0110", "1001", "1011", "0111",  // BB..C2
    "1101", "0011", "1111", "1102", "2201", "2002", "0202", "2022",  // C3..CA
    "0222", "2202", "0022", "2222", "1022", "2011", "0122", "0211",  // CB..D2
    "2001", "1002", "0102", "0201", "2211", "1122", "1010", "0101",  // D3..DA
};

// The lines of one axis, as segments [start, end) along it at an offset across it: the arms
// `low` (up or left) and `high` (down or right), with the arms of the other axis `nearSide`
// (left or up) and `farSide` (right or down). Single lines run through the centre; double
// lines lie d either side of it, and where they meet the other axis each stops at the line
// that closes the corner, so the joins look like the glyphs of an OEM font.
struct Segment {
  int across, start, end;
};

// Where one line of a double low arm ends. `near` is the crossing arm on this line's own side and
// `far` the one on the other side. A double near arm stops it at the first crossing line, a double
// high arm lets it run through, and a double far arm takes it round the outside of the corner. For
// BCh with centre 8, d 2 and t 1, the left line ends at 7 and the right one at 11. The t added
// covers the thickness of the line it meets.
int lowEnd(int near, int far, int high, int centre, int d, int t, int length) {
  if (near == 2) return centre - d + t;
  if (high == 2) return length;
  if (near == 1) return centre + t;
  if (far == 2) return centre + d + t;
  return centre + t;
}

// The mirror of lowEnd for the high arm. No t is added, because a start is inclusive and already
// lands on the first pixel of the line it meets.
int highStart(int near, int far, int low, int centre, int d) {
  if (near == 2) return centre + d;
  if (low == 2) return 0;
  if (near == 1) return centre;
  if (far == 2) return centre - d;
  return centre;
}

int axisSegments(int low, int high, int nearSide, int farSide, int length, int centre,
                 int across, int d, int t, Segment* out) {
  int n = 0;
  bool crossDouble = nearSide == 2 || farSide == 2;
  bool crossThrough = nearSide == 2 && farSide == 2;
  if (low == 1) {
    int end = centre + t;
    // A single arm with nothing opposite must reach a double line instead of the centre. If that
    // line passes through (CFh) it stops at the nearer of the two; at a corner (BEh) it goes on to
    // the farther one, which closes the outside.
    if (high == 0 && crossDouble) end = crossThrough ? centre - d + t : centre + d + t;
    out[n++] = {across, 0, end};
  } else if (low == 2) {
    out[n++] = {across - d, 0, lowEnd(nearSide, farSide, high, centre, d, t, length)};
    // The side arguments are swapped, since for this line the far side is the near one.
    out[n++] = {across + d, 0, lowEnd(farSide, nearSide, high, centre, d, t, length)};
  }
  if (high == 1) {
    int start = centre;
    if (low == 0 && crossDouble) start = crossThrough ? centre + d : centre - d;
    out[n++] = {across, start, length};
  } else if (high == 2) {
    out[n++] = {across - d, highStart(nearSide, farSide, low, centre, d), length};
    out[n++] = {across + d, highStart(farSide, nearSide, low, centre, d), length};
  }
  return n;
}

}  // namespace

bool cellShapes(uint8_t byte, uint16_t width, uint16_t height, CellShapes* shapes) {
  int w = width, h = height;
  CellShapes out = {};
  if (byte >= 0xB0 && byte <= 0xB2) {
    // Relies on the light, medium and dark values being consecutive in CellShade, in the order of
    // B0h..B2h.
    out.shade = static_cast<uint8_t>(SHADE_LIGHT + (byte - 0xB0));
  } else if (byte >= 0xDB && byte <= 0xDF) {
    // Halves share the same h / 2 or w / 2 edge, so an odd height of 17 splits into 8 above and 9
    // below with no gap or overlap.
    PixelRect blocks[5] = {{0, 0, w, h}, {0, h / 2, w, h}, {0, 0, w / 2, h}, {w / 2, 0, w, h},
                           {0, 0, w, h / 2}};
    out.rects[out.count++] = blocks[byte - 0xDB];
  } else if (byte >= 0xB3 && byte <= 0xDA) {
    const char* arms = kBoxArms[byte - 0xB3];
    int up = arms[0] - '0', down = arms[1] - '0', left = arms[2] - '0', right = arms[3] - '0';
    int t = w >= 12 ? 2 : 1;
    int d = std::max(2, std::min(w, h) / 4);
    // Depends only on the cell size, so lines in neighbouring cells meet at the same offset. A 9 x
    // 18 cell with t = 1 has its centre at 4, 8.
    int cx = (w - t) / 2, cy = (h - t) / 2;
    // An axis yields at most two lines per arm, so four segments; both axes together need at most
    // 8 of the 12 rectangles.
    Segment segments[4];
    int n = axisSegments(up, down, left, right, h, cy, cx, d, t, segments);
    for (int i = 0; i < n; ++i) {
      const Segment& s = segments[i];
      out.rects[out.count++] = {s.across, s.start, s.across + t, s.end};
    }
    // The horizontal pass swaps the roles: up is the near side because the line at cy - d is the
    // upper one, and the segment's start and end now become x coordinates.
    n = axisSegments(left, right, up, down, w, cx, cy, d, t, segments);
    for (int i = 0; i < n; ++i) {
      const Segment& s = segments[i];
      out.rects[out.count++] = {s.start, s.across, s.end, s.across + t};
    }
  } else {
    return false;
  }
  *shapes = out;
  return true;
}
