// The screen view on GTK: the grid's picture in an image surface, painted from the cells the
// way the Win32 view paints them (the same colours, a code page 437 glyph for every byte, the
// box-drawing and block bytes as rectangles that join), the caret, and the drawing area inside
// a scrolled window that shows scroll bars when the window is smaller than the grid.
//
// The drawing area is exactly the grid's size, so the grid's client pixels are the area's own
// pixels: the view's scroll positions stay 0 and the scrolled window moves the area instead.
#include <pango/pangocairo.h>

#include <cstring>
#include <mutex>

#include "app/platform_gtk.h"
#include "screen/grid.h"
#include "screen/view.h"
#include "serial/port.h"
#include "settings/settings.h"
#include "settings/work_area.h"

namespace {

// The grid font: a fixed-pitch face at 13 pixels, semibold, near the Win32 program's OEM font
// of height 17 and weight 600.
constexpr char kFontFamily[] = "Monospace";
constexpr int kFontPixels = 13;

PangoFontDescription* font = nullptr;
PangoLayout* cellLayout = nullptr;

struct GridPicture {
  cairo_surface_t* surface = nullptr;
  bool drawn = false;
  uint32_t scrolledRows = 0;
  uint8_t text[kScreenRows * kScreenCols];
  uint8_t attributes[kScreenRows * kScreenCols];
};
GridPicture picture;

uint8_t paintText[kScreenRows * kScreenCols];
uint8_t paintAttributes[kScreenRows * kScreenCols];

int caretX = 0;
int caretY = 0;
bool caretShown = false;
// The draw handler is bringing the picture up to date: what it draws needs no further frame.
bool drawing = false;
// A repaint of the grid has been asked for (invalidateGrid) since the picture was last brought
// up to the cells. A frame drawn for anything else (the caret's move, an exposure) shows the
// picture as it is: during a stream every frame would otherwise copy and draw the changed
// rows, and the caret moving in it would ask for the next frame, whatever the pacing.
bool pictureOwed = true;

void setColour(cairo_t* cr, uint32_t colour) {
  // COLORREF order: red in the low byte.
  cairo_set_source_rgb(cr, (colour & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       ((colour >> 16) & 0xFF) / 255.0);
}

bool shapedByte(uint8_t b) { return b >= 0xB0 && b <= 0xDF; }

// The 8 x 8 shade patterns of the Win32 view: a 0 bit in the text colour.
void fillShade(cairo_t* cr, int left, int top, uint8_t shade, uint32_t colour) {
  static const uint8_t patterns[3][8] = {
      {0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD},
      {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA},
      {0x88, 0x22, 0x88, 0x22, 0x88, 0x22, 0x88, 0x22},
  };
  const uint8_t* bits = patterns[shade - SHADE_LIGHT];
  setColour(cr, colour);
  for (int y = 0; y < viewMetrics.lineHeight; ++y) {
    int py = top + y;
    for (int x = 0; x < viewMetrics.charWidth; ++x) {
      int px = left + x;
      // The brush is anchored at the picture's origin, as a pattern brush is at the DC's.
      if (bits[py & 7] & (0x80 >> (px & 7))) continue;
      cairo_rectangle(cr, px, py, 1, 1);
    }
  }
  cairo_fill(cr);
}

void drawCell(cairo_t* cr, int left, int top, uint8_t byte, uint8_t attribute) {
  uint32_t colour = kAttributeColours[attribute & 3];
  CellShapes shapes;
  if (shapedByte(byte) &&
      cellShapes(byte, viewMetrics.charWidth, viewMetrics.lineHeight, &shapes)) {
    if (shapes.shade != SHADE_NONE) fillShade(cr, left, top, shapes.shade, colour);
    setColour(cr, colour);
    for (int k = 0; k < shapes.count; ++k) {
      const PixelRect& r = shapes.rects[k];
      cairo_rectangle(cr, left + r.left, top + r.top, r.right - r.left, r.bottom - r.top);
    }
    cairo_fill(cr);
    return;
  }
  uint16_t glyph = kCodePage437Glyphs[byte];
  if (glyph == ' ' || glyph == 0 || glyph == 0xA0) return;
  char utf8[8];
  int length = g_unichar_to_utf8(glyph, utf8);
  pango_layout_set_text(cellLayout, utf8, length);
  setColour(cr, colour);
  cairo_move_to(cr, left, top);
  pango_cairo_show_layout(cr, cellLayout);
}

// One row of the copy into the picture as Pango and cairo draw it: the background of the whole
// row, then each cell. The tiles below are made this way, and a row with a glyph that reaches
// out of its cell is drawn this way, so that the picture is always what this draws.
void drawRow(cairo_t* cr, int row) {
  int top = row * viewMetrics.lineHeight;
  setColour(cr, kBackgroundColour);
  cairo_rectangle(cr, 0, top, kScreenCols * viewMetrics.charWidth, viewMetrics.lineHeight);
  cairo_fill(cr);
  const uint8_t* text = paintText + row * kScreenCols;
  const uint8_t* attributes = paintAttributes + row * kScreenCols;
  for (int column = 0; column < kScreenCols; ++column) {
    drawCell(cr, column * viewMetrics.charWidth, top, text[column], attributes[column]);
  }
}

// The pixels of one cell as drawRow leaves them: the background with the byte drawn on it in
// its attribute's colour. Laying out a glyph with Pango for every cell cost 24 to 31 ms a
// frame in which every row changed; a tile is made once and then copied, a short copy for
// each pixel row of the cell (0.3 ms such a frame). The colour depends only on the attribute's low two bits, and the shade
// patterns (B0h..B2h) on where the cell lies against the pattern's 8 x 8 grid, so a tile is
// kept per attribute colour and byte, and for the shades per pattern phase too.
struct CellTile {
  uint32_t* pixels = nullptr;  // lineHeight rows of charWidth pixels; null: not made yet
  // The glyph reaches out of its cell (in the fallback font, U+25D8 and U+25D9 of 08h and
  // 0Ah do): by at most one cell each way (spills), or further (reachesFar).
  bool spills = false;
  bool reachesFar = false;
};
constexpr int kShadeBytes = 3;
CellTile glyphTiles[4][256];
CellTile shadeTiles[4][kShadeBytes][8][8];
cairo_surface_t* tileScratch = nullptr;

CellTile& tileFor(uint8_t byte, uint8_t attribute, int left, int top) {
  if (byte >= 0xB0 && byte < 0xB0 + kShadeBytes)
    return shadeTiles[attribute & 3][byte - 0xB0][top & 7][left & 7];
  return glyphTiles[attribute & 3][byte];
}

// Draws the cell at (left, top) of the picture into the middle of a scratch surface three
// cells wide and tall (the pattern phase and the glyph's pixel grid as at its place), keeps
// the middle, and notes whether anything was drawn around it, and on the scratch's edge.
void makeTile(CellTile& tile, uint8_t byte, uint8_t attribute, int left, int top) {
  const int w = viewMetrics.charWidth;
  const int h = viewMetrics.lineHeight;
  if (tileScratch == nullptr) {
    tileScratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3 * w, 3 * h);
  }
  cairo_t* cr = cairo_create(tileScratch);
  setColour(cr, kBackgroundColour);
  cairo_paint(cr);
  cairo_surface_flush(tileScratch);
  const unsigned char* data = cairo_image_surface_get_data(tileScratch);
  const int stride = cairo_image_surface_get_stride(tileScratch);
  // The background as cairo stores it.
  const uint32_t background = *reinterpret_cast<const uint32_t*>(data) & 0xFFFFFF;
  cairo_translate(cr, w - left, h - top);
  drawCell(cr, left, top, byte, attribute);
  cairo_destroy(cr);
  cairo_surface_flush(tileScratch);
  bool spills = false;
  bool far = false;
  for (int y = 0; y < 3 * h; ++y) {
    const uint32_t* line = reinterpret_cast<const uint32_t*>(data + y * stride);
    bool middleRow = y >= h && y < 2 * h;
    bool edgeRow = y == 0 || y == 3 * h - 1;
    for (int x = 0; x < 3 * w; ++x) {
      if (middleRow && x >= w && x < 2 * w) continue;
      if ((line[x] & 0xFFFFFF) == background) continue;
      spills = true;
      if (edgeRow || x == 0 || x == 3 * w - 1) far = true;
    }
  }
  tile.pixels = new uint32_t[static_cast<size_t>(w) * h];
  for (int y = 0; y < h; ++y) {
    memcpy(tile.pixels + y * w, data + (h + y) * stride + w * 4, static_cast<size_t>(w) * 4);
  }
  tile.spills = spills;
  tile.reachesFar = far;
}

const CellTile& cellTile(uint8_t byte, uint8_t attribute, int left, int top) {
  CellTile& tile = tileFor(byte, attribute, left, top);
  if (tile.pixels == nullptr) makeTile(tile, byte, attribute, left, top);
  return tile;
}

enum RowFit { ROW_FITS, ROW_SPILLS, ROW_REACHES_FAR };

// How the row's cells keep to their cells; makes the tiles it lacks. spills[c] tells which.
RowFit rowFit(int row, bool* spills) {
  const uint8_t* text = paintText + row * kScreenCols;
  const uint8_t* attributes = paintAttributes + row * kScreenCols;
  const int top = row * viewMetrics.lineHeight;
  RowFit fit = ROW_FITS;
  for (int column = 0; column < kScreenCols; ++column) {
    const CellTile& tile =
        cellTile(text[column], attributes[column], column * viewMetrics.charWidth, top);
    spills[column] = tile.spills;
    if (tile.reachesFar) fit = ROW_REACHES_FAR;
    if (tile.spills && fit == ROW_FITS) fit = ROW_SPILLS;
  }
  return fit;
}

// After the row's tiles are copied: every stretch of columns that a spilling glyph reaches
// (its own cell and one each side, stretches that overlap joined) drawn again as drawRow
// draws it: the row's background, then the glyphs of the stretch in column order, clipped to
// its columns but not to the row, so that what spills over the rows above and below lands
// there as drawRow leaves it. No other glyph reaches into such a stretch: a glyph that keeps
// to its cell stays there, and a spilling one within two columns is in the same stretch.
void redrawSpills(cairo_t* cr, int row, const bool* spills) {
  const int w = viewMetrics.charWidth;
  const int h = viewMetrics.lineHeight;
  const int top = row * h;
  const uint8_t* text = paintText + row * kScreenCols;
  const uint8_t* attributes = paintAttributes + row * kScreenCols;
  int column = 0;
  while (column < kScreenCols) {
    if (!spills[column]) {
      ++column;
      continue;
    }
    int first = column > 0 ? column - 1 : 0;
    int last = column + 1;
    for (int next = column + 1; next < kScreenCols && next <= last + 1; ++next) {
      if (spills[next]) last = next + 1;
    }
    if (last > kScreenCols - 1) last = kScreenCols - 1;
    cairo_save(cr);
    cairo_rectangle(cr, first * w, 0, (last - first + 1) * w, kScreenRows * h);
    cairo_clip(cr);
    setColour(cr, kBackgroundColour);
    cairo_rectangle(cr, first * w, top, (last - first + 1) * w, h);
    cairo_fill(cr);
    for (int c = first; c <= last; ++c) drawCell(cr, c * w, top, text[c], attributes[c]);
    cairo_restore(cr);
    column = last + 1;
  }
}

// The row copied from the tiles straight into the picture's pixels (the caller flushes the
// surface before and marks it dirty after).
void copyRowTiles(unsigned char* data, int stride, int row) {
  const int w = viewMetrics.charWidth;
  const int h = viewMetrics.lineHeight;
  const uint8_t* text = paintText + row * kScreenCols;
  const uint8_t* attributes = paintAttributes + row * kScreenCols;
  const int top = row * h;
  for (int column = 0; column < kScreenCols; ++column) {
    const int left = column * w;
    const uint32_t* from = cellTile(text[column], attributes[column], left, top).pixels;
    unsigned char* to = data + static_cast<size_t>(top) * stride + static_cast<size_t>(left) * 4;
    for (int y = 0; y < h; ++y) {
      memcpy(to, from, static_cast<size_t>(w) * 4);
      to += stride;
      from += w;
    }
  }
}

bool preparePicture() {
  if (picture.surface != nullptr) return true;
  picture.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gridPixelWidth(),
                                               gridPixelHeight());
  if (cairo_surface_status(picture.surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(picture.surface);
    picture.surface = nullptr;
    return false;
  }
  picture.drawn = false;
  return true;
}

// Brings the picture up to the copied grid: moved by the rows scrolled since the last paint,
// then every row that differs from what it shows drawn again, top to bottom (a spilling glyph
// of one row is covered by the next row's drawing, as drawRow alone would leave it).
// Returns whether any pixel of it changed.
bool updatePicture(uint32_t scrolledRows) {
  uint32_t moved = scrolledRows - picture.scrolledRows;
  int rowBytes = kScreenCols;
  cairo_surface_flush(picture.surface);
  unsigned char* data = cairo_image_surface_get_data(picture.surface);
  int stride = cairo_image_surface_get_stride(picture.surface);
  if (picture.drawn && moved > 0 && moved < static_cast<uint32_t>(kScreenRows)) {
    int kept = kScreenRows - static_cast<int>(moved);
    int shift = static_cast<int>(moved) * viewMetrics.lineHeight;
    memmove(data, data + shift * stride, static_cast<size_t>(kept) * viewMetrics.lineHeight * stride);
    memmove(picture.text, picture.text + moved * rowBytes, kept * rowBytes);
    memmove(picture.attributes, picture.attributes + moved * rowBytes, kept * rowBytes);
    memset(picture.attributes + kept * rowBytes, 0xFF, moved * rowBytes);
  } else if (moved != 0) {
    picture.drawn = false;
  }
  bool changed = moved != 0;
  picture.scrolledRows = scrolledRows;
  for (int row = 0; row < kScreenRows; ++row) {
    const uint8_t* text = paintText + row * rowBytes;
    const uint8_t* attributes = paintAttributes + row * rowBytes;
    if (picture.drawn && memcmp(text, picture.text + row * rowBytes, rowBytes) == 0 &&
        memcmp(attributes, picture.attributes + row * rowBytes, rowBytes) == 0)
      continue;
    bool spills[kScreenCols];
    RowFit fit = rowFit(row, spills);
    if (fit != ROW_REACHES_FAR) copyRowTiles(data, stride, row);
    if (fit != ROW_FITS) {
      cairo_surface_mark_dirty(picture.surface);
      cairo_t* cr = cairo_create(picture.surface);
      if (fit == ROW_SPILLS) {
        redrawSpills(cr, row, spills);
      } else {
        drawRow(cr, row);
      }
      cairo_destroy(cr);
      cairo_surface_flush(picture.surface);
    }
    changed = true;
    memcpy(picture.text + row * rowBytes, text, rowBytes);
    memcpy(picture.attributes + row * rowBytes, attributes, rowBytes);
  }
  cairo_surface_mark_dirty(picture.surface);
  picture.drawn = true;
  return changed;
}

// The picture brought up to the cells; whether it changed. The caret goes to the cursor, as
// the Win32 paint puts it there.
bool bringPictureUp() {
  if (state.ready != 1 || workArea == nullptr) return false;
  ScreenGrid cursor = {0, 0};
  uint32_t scrolledRows = 0;
  copyGridRows(0, kScreenRows - 1, paintText, paintAttributes, &cursor, &scrolledRows);
  bool changed = preparePicture() && updatePicture(scrolledRows);
  CellPoint caret = cellOrigin(cursor.cursorRow, cursor.cursorColumn);
  if (caret.x != caretX || caret.y != caretY) setCaret(caret.x, caret.y);
  return changed;
}

void invalidateCaret() {
  if (gridArea == nullptr) return;
  gtk_widget_queue_draw_area(gridArea, caretX, caretY, viewMetrics.charWidth,
                             viewMetrics.lineHeight);
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  if (state.ready != 1 || workArea == nullptr || programEnded()) return TRUE;
  if (pictureOwed || picture.surface == nullptr) {
    drawing = true;
    refreshPicture();
    drawing = false;
  }
  if (picture.surface != nullptr) {
    cairo_set_source_surface(cr, picture.surface, 0, 0);
    cairo_paint(cr);
    // The mouse selection over the cells the picture shows now.
    paintSelection(cr, picture.scrolledRows);
  }
  if (caretShown) {
    // The Win32 caret: a solid block of one cell that inverts what is under it.
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, caretX, caretY, viewMetrics.charWidth, viewMetrics.lineHeight);
    cairo_fill(cr);
  }
  return TRUE;
}

void measureCell() {
  font = pango_font_description_new();
  pango_font_description_set_family(font, kFontFamily);
  pango_font_description_set_weight(font, PANGO_WEIGHT_SEMIBOLD);
  pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
  PangoContext* context = gtk_widget_get_pango_context(gridArea);
  cellLayout = pango_layout_new(context);
  pango_layout_set_font_description(cellLayout, font);
  PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
  int width = PANGO_PIXELS_CEIL(pango_font_metrics_get_approximate_char_width(metrics));
  pango_layout_set_text(cellLayout, "M", 1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(cellLayout, nullptr, &logical);
  pango_font_metrics_unref(metrics);
  if (logical.width > width) width = logical.width;
  std::mutex& cells = gridCellsLock();
  lockShared(cells);
  viewMetrics.charWidth = static_cast<uint16_t>(width > 0 ? width : 8);
  viewMetrics.lineHeight = static_cast<uint16_t>(logical.height > 0 ? logical.height : 17);
  viewMetrics.scrollX = 0;
  viewMetrics.scrollY = 0;
  resizeView(viewMetrics, static_cast<uint16_t>(kScreenCols * viewMetrics.charWidth),
             static_cast<uint16_t>(kScreenRows * viewMetrics.lineHeight));
  cells.unlock();
}

}  // namespace


GtkWidget* createGridArea() {
  gridArea = gtk_drawing_area_new();
  initialiseGrid();
  measureCell();
  gtk_widget_set_size_request(gridArea, gridPixelWidth(), gridPixelHeight());
  gtk_widget_set_can_focus(gridArea, TRUE);
  g_signal_connect(gridArea, "draw", G_CALLBACK(onDraw), nullptr);
  connectMouse(gridArea);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  // Overlay scroll bars would hide the bottom row and the right column under them.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
  gtk_container_add(GTK_CONTAINER(scroller), gridArea);
  state.ready = 1;
  return scroller;
}

int gridPixelWidth() { return kScreenCols * viewMetrics.charWidth; }
int gridPixelHeight() { return kScreenRows * viewMetrics.lineHeight; }

void invalidateGrid(const int* rect) {
  if (gridArea == nullptr) return;
  pictureOwed = true;
  if (rect == nullptr) {
    gtk_widget_queue_draw(gridArea);
  } else if (rect[0] < rect[2] && rect[1] < rect[3]) {
    gtk_widget_queue_draw_area(gridArea, rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
  }
}

void refreshPicture() {
  if (state.ready != 1 || workArea == nullptr) return;
  pictureOwed = false;
  // The picture's cost paces the reader's requests (notePaintCost), as on Win32.
  gint64 started = g_get_monotonic_time();
  bool changed = bringPictureUp();
  gint64 spent = g_get_monotonic_time() - started;
  notePaintCost(static_cast<uint32_t>(spent < 0 ? 0 : spent > 1000000 ? 1000000 : spent));
  // Called from the draw handler, the frame being drawn shows it; a queued draw here would
  // draw every frame again, streaming or idle.
  if (changed && gridArea != nullptr && !drawing) gtk_widget_queue_draw(gridArea);
}

void setCaret(int x, int y) {
  invalidateCaret();
  caretX = x;
  caretY = y;
  invalidateCaret();
}

void showCaret(bool shown) {
  caretShown = shown;
  invalidateCaret();
}

// The cells as the view shows them, for the test channel: one line per row, the text plane's
// bytes then the attributes, in hexadecimal.
void describeCells(GString* out) {
  static uint8_t text[kScreenRows * kScreenCols];
  static uint8_t attributes[kScreenRows * kScreenCols];
  ScreenGrid cursor = {0, 0};
  copyGridRows(0, kScreenRows - 1, text, attributes, &cursor);
  g_string_append_printf(out, "cursor %u %u\n", cursor.cursorRow, cursor.cursorColumn);
  for (int row = 0; row < kScreenRows; ++row) {
    for (int c = 0; c < kScreenCols; ++c)
      g_string_append_printf(out, "%02X", text[row * kScreenCols + c]);
    g_string_append_c(out, ' ');
    for (int c = 0; c < kScreenCols; ++c)
      g_string_append_printf(out, "%X", attributes[row * kScreenCols + c] & 0xF);
    g_string_append_c(out, '\n');
  }
}
