// A sample label in 8-bit grey (255 white): a frame, text-like strokes, a
// barcode-like pattern and a grey ramp; and a writer of grey CUPS raster.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <vector>

// Draws the sample label into gray (width * height bytes, rows back to back).
// page is printed on the label so that the pages of a job differ.
void DrawSampleLabel(unsigned char *gray, unsigned width, unsigned height,
                     unsigned page);

struct GrayPage {
  unsigned width = 0;   // pixels = bytes per line
  unsigned height = 0;  // rows
  unsigned copies = 1;  // NumCopies
  std::vector<unsigned char> pixels;  // width * height, 255 white
};

// The header of a page of 8-bit one-channel grey raster (colour space W,
// chunked, 203 dpi) of width x height pixels, its page size in points to
// match; every other field 0.
cups_page_header2_t GrayRasterHeader(unsigned width, unsigned height,
                                     unsigned copies);

// Writes the pages as 8-bit one-channel grey raster (colour space W, 203 dpi)
// with libcups's raster writer.  Returns false when a write fails.
bool WriteGrayRaster(int fd, const std::vector<GrayPage> &pages,
                     bool compressed);
