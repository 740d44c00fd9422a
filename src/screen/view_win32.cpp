// The screen view on Win32: font, scroll bars, paint, caret and the focus rule.
#include "screen/view_win32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "app/context_menu_win32.h"
#include "screen/grid.h"
#include "screen/view.h"
#include "serial/port.h"
#include "settings/settings.h"

namespace {

// The grid font: a fixed-pitch OEM font of height 17 and weight 600, with no face named, so
// that the system's font mapper picks its own OEM font and the cell follows from that font.
LOGFONTA gridFontRequest() {
  LOGFONTA request = {};
  request.lfHeight = 17;
  request.lfWidth = 0;
  request.lfEscapement = 0;
  request.lfOrientation = 0;
  request.lfWeight = 600;
  request.lfItalic = 0;
  request.lfUnderline = 0;
  request.lfStrikeOut = 0;
  request.lfCharSet = OEM_CHARSET;
  request.lfOutPrecision = 0;
  request.lfClipPrecision = 0;
  request.lfQuality = 0;
  request.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;  // 0x31
  request.lfFaceName[0] = '\0';
  return request;
}

// One paint's copy of the grid; window thread only.
uint8_t paintText[kScreenRows * kScreenCols];
uint8_t paintAttributes[kScreenRows * kScreenCols];

// Whether the font the mapper picked is an OEM font. Windows answers the request with its OEM
// raster font, and ExtTextOutA then shows every byte as its code page 437 glyph. Wine has no
// OEM font, and its mapper never gives a raster font to a request without a face name while a
// scalable one matches: it answers with a TrueType font of charset 0, in which ExtTextOutA
// would show control bytes as boxes and 128..255 as Windows-1252 letters. For such a font the
// paint hands the same run, translated to the characters code page 437 shows, to ExtTextOutW:
// one call per run as before, and the screen looks as it does on Windows.
bool oemFont = true;

// The picture of the whole grid, kept in a memory bitmap between paints. A paint brings it up
// to date (moving it up by the rows the grid has scrolled since, and drawing only the rows
// whose cells differ from what it shows) and then copies the update rectangle to the window
// in one blit. A stream that scrolls the screen thus costs a block move and the new rows per
// paint, not every cell, and the window gets each pixel once.
struct GridPicture {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previousBitmap = nullptr;
  bool drawn = false;        // the planes below are what the bitmap shows
  uint32_t scrolledRows = 0;  // the grid's scroll count at that time
  uint8_t text[kScreenRows * kScreenCols];
  uint8_t attributes[kScreenRows * kScreenCols];
  HBRUSH colours[4] = {};
  HBRUSH shades[4] = {};  // by CellShade; patterns take the text and background colours
};
GridPicture picture;

bool preparePicture(HDC windowDc) {
  if (picture.dc != nullptr) return true;
  int width = kScreenCols * viewMetrics.charWidth;
  int height = kScreenRows * viewMetrics.lineHeight;
  picture.dc = CreateCompatibleDC(windowDc);
  picture.bitmap = picture.dc ? CreateCompatibleBitmap(windowDc, width, height) : nullptr;
  if (picture.bitmap == nullptr) {
    if (picture.dc) DeleteDC(picture.dc);
    picture.dc = nullptr;
    return false;
  }
  picture.previousBitmap = SelectObject(picture.dc, picture.bitmap);
  for (int i = 0; i < 4; ++i) picture.colours[i] = CreateSolidBrush(kAttributeColours[i]);
  // 8 x 8 patterns, a 0 bit in the text colour: a quarter, a half and three quarters of it.
  static const WORD patterns[3][8] = {
      {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
      {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
      {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22},
  };
  for (int i = 0; i < 3; ++i) {
    HBITMAP bits = CreateBitmap(8, 8, 1, 1, patterns[i]);
    picture.shades[SHADE_LIGHT + i] = CreatePatternBrush(bits);
    DeleteObject(bits);
  }
  picture.drawn = false;
  return true;
}

// Gives the picture's objects back: the bitmap (deselected first), its DC and the brushes.
void releasePicture() {
  if (picture.dc == nullptr) return;
  SelectObject(picture.dc, picture.previousBitmap);
  DeleteObject(picture.bitmap);
  DeleteDC(picture.dc);
  for (HBRUSH& brush : picture.colours) {
    if (brush) DeleteObject(brush);
    brush = nullptr;
  }
  for (HBRUSH& brush : picture.shades) {
    if (brush) DeleteObject(brush);
    brush = nullptr;
  }
  picture.dc = nullptr;
  picture.bitmap = nullptr;
  picture.previousBitmap = nullptr;
  picture.drawn = false;
}

// The bytes cellShapes draws: B0h..DFh.
bool shapedByte(uint8_t b) { return b >= 0xB0 && b <= 0xDF; }

// Draws one run of cells into the picture: the text (a space for each shaped byte) with its
// background over the whole cell height in one call, then the shapes of the shaped bytes.
void drawRun(HDC dc, int x, int y, const uint8_t* bytes, int count, uint8_t attribute) {
  RECT cells = {x, y, x + count * viewMetrics.charWidth, y + viewMetrics.lineHeight};
  bool anyShaped = false;
  if (oemFont) {
    char characters[kScreenCols];
    for (int i = 0; i < count; ++i) {
      bool shaped = shapedByte(bytes[i]);
      anyShaped = anyShaped || shaped;
      characters[i] = shaped ? ' ' : static_cast<char>(bytes[i]);
    }
    ExtTextOutA(dc, x, y, ETO_OPAQUE | ETO_IGNORELANGUAGE, &cells, characters, count, nullptr);
  } else {
    uint16_t characters[kScreenCols];
    oemGlyphs(bytes, count, characters);
    for (int i = 0; i < count; ++i) {
      if (!shapedByte(bytes[i])) continue;
      anyShaped = true;
      characters[i] = ' ';
    }
    ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_IGNORELANGUAGE, &cells,
                reinterpret_cast<const wchar_t*>(characters), count, nullptr);
  }
  if (!anyShaped) return;
  for (int i = 0; i < count; ++i) {
    CellShapes shapes;
    if (!cellShapes(bytes[i], viewMetrics.charWidth, viewMetrics.lineHeight, &shapes)) continue;
    int left = x + i * viewMetrics.charWidth;
    if (shapes.shade != SHADE_NONE) {
      HGDIOBJ previous = SelectObject(dc, picture.shades[shapes.shade]);
      PatBlt(dc, left, y, viewMetrics.charWidth, viewMetrics.lineHeight, PATCOPY);
      SelectObject(dc, previous);
    }
    for (int k = 0; k < shapes.count; ++k) {
      const PixelRect& r = shapes.rects[k];
      RECT box = {left + r.left, y + r.top, left + r.right, y + r.bottom};
      FillRect(dc, &box, picture.colours[attribute & 3]);
    }
  }
}

// The grid's font and background colour in `dc`; returns the font it replaced.
HGDIOBJ selectGridText(HDC dc) {
  HGDIOBJ previousFont = SelectObject(dc, static_cast<HFONT>(viewMetrics.screenFont));
  SetBkColor(dc, kBackgroundColour);
  SetBkMode(dc, OPAQUE);
  return previousFont;
}

// Draws columns first..last of the copied row `row`, one call per run of equal attribute; x0
// is where column 0 lies and y the row's top, in `dc`'s pixels.
void drawRow(HDC dc, int row, int first, int last, int x0, int y) {
  const uint8_t* text = paintText + row * kScreenCols;
  const uint8_t* attributes = paintAttributes + row * kScreenCols;
  AttributeRun runs[kScreenCols];
  int count = attributeRuns(attributes, first, last, runs);
  for (int i = 0; i < count; ++i) {
    SetTextColor(dc, kAttributeColours[runs[i].attribute & 3]);
    drawRun(dc, x0 + runs[i].firstColumn * viewMetrics.charWidth, y, text + runs[i].firstColumn,
            runs[i].count, runs[i].attribute);
  }
}

// Brings the picture up to the copied grid: moves it by the rows scrolled since the last
// paint, then draws every row that differs from what it shows, one call per run.
void updatePicture(uint32_t scrolledRows) {
  HDC dc = picture.dc;
  int rowBytes = kScreenCols;
  uint32_t moved = scrolledRows - picture.scrolledRows;
  if (picture.drawn && moved > 0 && moved < static_cast<uint32_t>(kScreenRows)) {
    int kept = kScreenRows - static_cast<int>(moved);
    int shift = static_cast<int>(moved) * viewMetrics.lineHeight;
    BitBlt(dc, 0, 0, kScreenCols * viewMetrics.charWidth, kept * viewMetrics.lineHeight, dc, 0,
           shift, SRCCOPY);
    memmove(picture.text, picture.text + moved * rowBytes, kept * rowBytes);
    memmove(picture.attributes, picture.attributes + moved * rowBytes, kept * rowBytes);
    // The rows that came in are drawn below whatever they hold.
    memset(picture.attributes + kept * rowBytes, 0xFF, moved * rowBytes);
  } else if (moved != 0) {
    picture.drawn = false;
  }
  picture.scrolledRows = scrolledRows;

  HGDIOBJ previousFont = selectGridText(dc);
  for (int row = 0; row < kScreenRows; ++row) {
    const uint8_t* text = paintText + row * rowBytes;
    const uint8_t* attributes = paintAttributes + row * rowBytes;
    uint8_t* shownText = picture.text + row * rowBytes;
    uint8_t* shownAttributes = picture.attributes + row * rowBytes;
    if (picture.drawn && memcmp(text, shownText, rowBytes) == 0 &&
        memcmp(attributes, shownAttributes, rowBytes) == 0)
      continue;
    drawRow(dc, row, 0, kScreenCols - 1, 0, row * viewMetrics.lineHeight);
    memcpy(shownText, text, rowBytes);
    memcpy(shownAttributes, attributes, rowBytes);
  }
  SelectObject(dc, previousFont);
  picture.drawn = true;
}

// Without a picture (no memory for the bitmap) the paint draws the cells of the update
// rectangle straight into the window, as runs.
void paintDirect(HDC dc, const CellRange& cells) {
  HGDIOBJ previousFont = selectGridText(dc);
  for (int row = cells.firstRow; row <= cells.lastRow; ++row) {
    drawRow(dc, row, cells.firstColumn, cells.lastColumn, -viewMetrics.scrollX,
            row * viewMetrics.lineHeight - viewMetrics.scrollY);
  }
  SelectObject(dc, previousFont);
}

// Scrolls the content by the clamped change of `code` along one axis and moves the bar.
int scrollAxis(HWND window, int bar, unsigned code, uint16_t thumb, uint16_t* position,
               uint16_t maximum, uint16_t cell, uint16_t page) {
  int32_t change = 0;
  if (!scrollChange(code, thumb, *position, maximum, cell, page, &change)) return 0;
  uint16_t moved = static_cast<uint16_t>(*position + change);
  {
    // putText on the reader thread places its dirty rectangles from the scroll positions.
    // The position changes first: rectangles it invalidated before are in the old places and
    // move with the content below.
    std::mutex& cells = gridCellsLock();
    lockShared(cells);
    *position = moved;
    cells.unlock();
  }
  if (bar == SB_VERT) {
    ScrollWindow(window, 0, -change, nullptr, nullptr);
  } else {
    ScrollWindow(window, -change, 0, nullptr, nullptr);
  }
  SetScrollPos(window, bar, moved, TRUE);
  return 1;
}

}  // namespace

void releaseView() { releasePicture(); }

int onCreate(HWND window) {
  viewMetrics.clientWidth = 0;
  viewMetrics.clientHeight = 0;
  viewMetrics.scrollMaxX = 0;
  viewMetrics.scrollMaxY = 0;
  viewMetrics.scrollX = 0;
  viewMetrics.scrollY = 0;
  initialiseGrid();

  LOGFONTA request = gridFontRequest();
  if (viewMetrics.screenFont != nullptr) DeleteObject(static_cast<HFONT>(viewMetrics.screenFont));
  viewMetrics.screenFont = CreateFontIndirectA(&request);

  HDC dc = GetDC(window);
  HGDIOBJ previous = SelectObject(dc, static_cast<HFONT>(viewMetrics.screenFont));
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(window, dc);
  {
    std::mutex& cells = gridCellsLock();
    lockShared(cells);
    viewMetrics.charWidth = static_cast<uint16_t>(metrics.tmAveCharWidth);
    viewMetrics.lineHeight = static_cast<uint16_t>(metrics.tmHeight + metrics.tmExternalLeading);
    cells.unlock();
  }
  oemFont = metrics.tmCharSet == OEM_CHARSET;

  state.ready = 1;
  return 1;
}

int onSize(HWND window, uint16_t width, uint16_t height) {
  if (state.ready != 1) return 0;
  {
    std::mutex& cells = gridCellsLock();
    lockShared(cells);
    resizeView(viewMetrics, width, height);
    cells.unlock();
  }
  SetScrollPos(window, SB_VERT, viewMetrics.scrollY, FALSE);
  SetScrollRange(window, SB_VERT, 0, viewMetrics.scrollMaxY, TRUE);
  SetScrollPos(window, SB_HORZ, viewMetrics.scrollX, FALSE);
  SetScrollRange(window, SB_HORZ, 0, viewMetrics.scrollMaxX, TRUE);
  InvalidateRect(window, nullptr, TRUE);
  return 1;
}

int onVScroll(HWND window, unsigned code, uint16_t position) {
  if (state.ready != 1) return 0;
  return scrollAxis(window, SB_VERT, code, position, &viewMetrics.scrollY, viewMetrics.scrollMaxY,
                    viewMetrics.lineHeight, viewMetrics.clientHeight);
}

int onHScroll(HWND window, unsigned code, uint16_t position) {
  if (state.ready != 1) return 0;
  return scrollAxis(window, SB_HORZ, code, position, &viewMetrics.scrollX, viewMetrics.scrollMaxX,
                    viewMetrics.charWidth, viewMetrics.clientWidth);
}

int onPaint(HWND window) {
  // Not ready: the update region is left as it is (DefWindowProc would only erase it). This
  // happens only before the window is created and after a failed start or exit.
  if (state.ready != 1) return 0;
  // The paint's cost, waits included, paces the reader's requests (notePaintCost): on a slow
  // or busy host a stream is painted less often, so the paint's share stays the same.
  LARGE_INTEGER started, ended, frequency;
  QueryPerformanceCounter(&started);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  PixelRect update = {paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right,
                      paint.rcPaint.bottom};
  CellRange cells = visibleCells(update, viewMetrics);
  ScreenGrid cursor = {0, 0};
  uint32_t scrolledRows = 0;
  // The whole grid is copied (9 KB), with the cursor and the scroll count consistent with the
  // cells: the picture is kept whole, whatever part of it this paint shows.
  copyGridRows(0, kScreenRows - 1, paintText, paintAttributes, &cursor, &scrolledRows);
  if (cells.firstRow <= cells.lastRow && cells.firstColumn <= cells.lastColumn) {
    if (preparePicture(dc)) {
      updatePicture(scrolledRows);
      // The update rectangle within the grid; pixels right of or below it are not the view's.
      int gridRight = kScreenCols * viewMetrics.charWidth - viewMetrics.scrollX;
      int gridBottom = kScreenRows * viewMetrics.lineHeight - viewMetrics.scrollY;
      int left = std::max<int>(update.left, -viewMetrics.scrollX);
      int top = std::max<int>(update.top, -viewMetrics.scrollY);
      int right = std::min<int>(update.right, gridRight);
      int bottom = std::min<int>(update.bottom, gridBottom);
      if (left < right && top < bottom)
        BitBlt(dc, left, top, right - left, bottom - top, picture.dc, left + viewMetrics.scrollX,
               top + viewMetrics.scrollY, SRCCOPY);
    } else {
      paintDirect(dc, cells);
    }
    // The mouse selection, inverted over the cells just shown (the paint's clip keeps it to
    // the update region).
    paintSelection(dc, scrolledRows);
  }
  EndPaint(window, &paint);
  CellPoint caret = cellOrigin(cursor.cursorRow, cursor.cursorColumn);
  SetCaretPos(caret.x, caret.y);
  QueryPerformanceCounter(&ended);
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart > 0) {
    LONGLONG micro = (ended.QuadPart - started.QuadPart) * 1000000 / frequency.QuadPart;
    notePaintCost(static_cast<uint32_t>(micro < 0 ? 0 : micro > 1000000 ? 1000000 : micro));
  }
  return 1;
}

int onSetFocus(HWND window) {
  if (state.ready != 1) return 0;
  CreateCaret(window, nullptr, viewMetrics.charWidth, viewMetrics.lineHeight);
  ShowCaret(window);
  if (settings.releaseWhenMinimized == 1 && !portIsOpen()) reopenPort();
  return 1;
}

int onKillFocus(HWND window) {
  if (state.ready != 1) return 0;
  HideCaret(window);
  DestroyCaret();
  if (settings.releaseWhenMinimized == 1) closePort();
  return 1;
}
