/*
 * Draws a test label into a caller's grey buffer and writes grey pages as CUPS raster. Text,
 * frame, bars and ramp all come down to one clipped rectangle fill, so shapes that overrun a tiny
 * page are cut at its edge. Sizes derive from the page's dimensions, and the same size and page
 * number give the same pixels. The writer is independent of the drawing: it takes finished pages
 * and builds a header for each before sending its rows.
 */
#include "sample_label.h"

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// A 5 x 7 pixel font with the few characters the label uses; each row is
// five bits, the leftmost column in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// In L, 0x10 sets the leftmost column alone and 0x1F all five. A character missing here, such as
// the space, draws nothing.
const Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
};

// Borrows the pixels: gray must outlive the canvas and hold width * height bytes.
struct Canvas {
  unsigned char *gray;
  unsigned width, height;

  // The rectangle is half-open, so x1 and y1 themselves stay unpainted, and one that is empty
  // after clipping paints nothing.
  void fill(long x0, long y0, long x1, long y1, unsigned char v) {
    x0 = std::max(0L, x0);
    y0 = std::max(0L, y0);
    x1 = std::min<long>(width, x1);
    y1 = std::min<long>(height, y1);
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x) gray[size_t(y) * width + size_t(x)] = v;
  }

  // Text in the 5 x 7 font, each font pixel drawn as a scale x scale block.
  void text(long x, long y, unsigned scale, const char *s) {
    // Six columns per character leave one blank after the glyph's five; characters without a glyph
    // advance too.
    for (; *s; ++s, x += 6 * long(scale)) {
      for (const Glyph &g : kFont) {
        if (g.c != *s) continue;
        for (int r = 0; r < 7; ++r)
          for (int c = 0; c < 5; ++c)
            if (g.rows[r] & (0x10 >> c))
              fill(x + c * long(scale), y + r * long(scale),
                   x + (c + 1) * long(scale), y + (r + 1) * long(scale), 0);
      }
    }
  }
};

}  // namespace

void DrawSampleLabel(unsigned char *gray, unsigned width, unsigned height,
                     unsigned page) {
  memset(gray, 255, size_t(width) * height);
  Canvas cv{gray, width, height};
  const long w = width, h = height;
  // A 480 x 320 label gives 320 / 40 = 8.
  const long m = std::max(2L, std::min(w, h) / 40);  // margin and line width

  // Frame.
  cv.fill(m, m, w - m, 2 * m, 0);
  cv.fill(m, h - 2 * m, w - m, h - m, 0);
  cv.fill(m, m, 2 * m, h - m, 0);
  cv.fill(w - 2 * m, m, w - m, h - m, 0);

  // Two lines of text in the top third.
  const unsigned big = unsigned(std::max(1L, std::min((w - 6 * m) / 48, h / 30)));
  // At 480 x 320, big is min(432 / 48, 320 / 30) = 9, so the seven letters advance 7 * 6 * 9 = 378
  // pixels from x = 32.
  cv.text(4 * m, 4 * m, big, "LUMBREL");
  char line[32];
  // The remainder keeps the number to three digits; page 1000 prints as P0.
  snprintf(line, sizeof line, "TSPL 203 DPI P%u", page % 1000);
  const unsigned small = std::max(1u, big / 2);
  cv.text(4 * m, 4 * m + 9 * long(big), small, line);

  // Barcode-like bars of varying width from a fixed pseudo-random sequence.
  const long bar_top = h * 50 / 100, bar_bottom = h * 72 / 100;
  uint32_t seed = 12345u + page;
  for (long x = 4 * m; x < w - 4 * m;) {
    // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence repeatable. The widths below
    // use the upper bits because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    // With m = 8 a bar is 1, 5, 9 or 13 pixels wide and a gap 1, 5 or 9. The leading 1 guarantees
    // that x advances.
    const long bar = 1 + long((seed >> 16) % 4) * std::max(1L, m / 2);
    const long gap = 1 + long((seed >> 20) % 3) * std::max(1L, m / 2);
    cv.fill(x, bar_top, std::min(x + bar, w - 4 * m), bar_bottom, 0);
    x += bar + gap;
  }

  // A grey ramp from black on the left to white on the right.
  const long ramp_top = h * 78 / 100, ramp_bottom = h * 90 / 100;
  for (long x = 4 * m; x < w - 4 * m; ++x) {
    // At width 480, x runs from 32 to 447 and v from 0 to 255 * 415 / 415 = 255. The lower limit
    // of 1 prevents a division by zero when the ramp is one pixel wide.
    const long v = 255 * (x - 4 * m) / std::max(1L, w - 8 * m - 1);
    cv.fill(x, ramp_top, x + 1, ramp_bottom, static_cast<unsigned char>(v));
  }
}

cups_page_header2_t GrayRasterHeader(unsigned width, unsigned height,
                                     unsigned copies) {
  cups_page_header2_t h;
  memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = 203;
  // Whole points, rounded down: 480 pixels become 170 and 320 become 113.
  h.PageSize[0] = width * 72 / 203;
  h.PageSize[1] = height * 72 / 203;
  h.NumCopies = copies;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_W;
  h.cupsNumColors = 1;
  return h;
}

bool WriteGrayRaster(int fd, const std::vector<GrayPage> &pages,
                     bool compressed) {
  cups_raster_t *ras = cupsRasterOpen(
      fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
  if (!ras) return false;
  bool ok = true;
  for (const GrayPage &p : pages) {
    cups_page_header2_t h = GrayRasterHeader(p.width, p.height, p.copies);
    if (!cupsRasterWriteHeader2(ras, &h)) {
      ok = false;
      break;
    }
    // Row by row, as a real rasteriser writes; the writer compresses rows.
    for (unsigned r = 0; r < p.height && ok; ++r) {
      unsigned char *row = const_cast<unsigned char *>(p.pixels.data()) + size_t(r) * p.width;
      // A short count is a failure and ends the row loop, then the page loop.
      ok = cupsRasterWritePixels(ras, row, p.width) == p.width;
    }
    if (!ok) break;
  }
  // Reached after a failed write too, so the raster state is freed; fd stays open for the caller
  // to close.
  cupsRasterClose(ras);
  return ok;
}
