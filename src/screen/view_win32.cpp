// The screen view on Win32: font, scroll bars, paint, caret and the focus rule.
#include "screen/view_win32.h"

#include <cstdint>
#include <mutex>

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

// One paint's copy of the rows it draws; window thread only.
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

void drawRun(HDC dc, int x, int y, const uint8_t* bytes, int count) {
  if (oemFont) {
    ExtTextOutA(dc, x, y, ETO_IGNORELANGUAGE, nullptr, reinterpret_cast<const char*>(bytes),
                count, nullptr);
    return;
  }
  uint16_t characters[kScreenCols];
  oemGlyphs(bytes, count, characters);
  ExtTextOutW(dc, x, y, ETO_IGNORELANGUAGE, nullptr, reinterpret_cast<const wchar_t*>(characters),
              count, nullptr);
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
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HGDIOBJ previousFont = SelectObject(dc, static_cast<HFONT>(viewMetrics.screenFont));
  SetBkColor(dc, kBackgroundColour);
  SetBkMode(dc, OPAQUE);

  PixelRect update = {paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right,
                      paint.rcPaint.bottom};
  CellRange cells = visibleCells(update, viewMetrics);
  ScreenGrid cursor = {0, 0};
  // The copy also brings the cursor, consistent with the cells; an empty rectangle still takes
  // one row so that the caret can be placed.
  copyGridRows(cells.firstRow, cells.lastRow >= cells.firstRow ? cells.lastRow : cells.firstRow,
               paintText, paintAttributes, &cursor);
  {
    AttributeRun runs[kScreenCols];
    for (int row = cells.firstRow; row <= cells.lastRow; ++row) {
      const uint8_t* text = paintText + (row - cells.firstRow) * kScreenCols;
      const uint8_t* attributes = paintAttributes + (row - cells.firstRow) * kScreenCols;
      int count = attributeRuns(attributes, cells.firstColumn, cells.lastColumn, runs);
      int y = row * viewMetrics.lineHeight - viewMetrics.scrollY;
      for (int i = 0; i < count; ++i) {
        SetTextColor(dc, kAttributeColours[runs[i].attribute & 3]);
        int x = runs[i].firstColumn * viewMetrics.charWidth - viewMetrics.scrollX;
        drawRun(dc, x, y, text + runs[i].firstColumn, runs[i].count);
      }
    }
  }

  SelectObject(dc, previousFont);
  EndPaint(window, &paint);
  CellPoint caret = cellOrigin(cursor.cursorRow, cursor.cursorColumn);
  SetCaretPos(caret.x, caret.y);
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
