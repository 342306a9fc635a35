// Writes the sample label as a client's raster document, for the printer
// application's tests:
//   make_test_raster OUT pwg|urf|cups TYPE WIDTH HEIGHT [PAGES]
// pwg and urf are PWG and Apple raster as IPP clients send them, of TYPE
//   sgray    8-bit grey, 255 white      black    8-bit black, 255 black
//   black1   1-bit black, 1 black (the pixels of grey 160 or less)
//   sgray16  16-bit grey (the grey in the high byte, 0x80 in the low one)
//   srgb     8-bit sRGB (the grey in each colour);
// cups is the CUPS raster the filter reads (colour space W), for comparing
// the two front ends.
#include "sample_label.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 6 || argc > 7) {
    fprintf(stderr, "usage: %s OUT pwg|urf|cups sgray|black WIDTH HEIGHT [PAGES]\n", argv[0]);
    return 1;
  }
  const char *format = argv[2];
  const std::string type = argv[3];
  const bool black = type == "black";
  const unsigned width = unsigned(atoi(argv[4])), height = unsigned(atoi(argv[5]));
  const unsigned pages = argc == 7 ? unsigned(atoi(argv[6])) : 1;
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || width == 0 || height == 0) return 1;

  cups_mode_t mode = CUPS_RASTER_WRITE;
  if (strcmp(format, "pwg") == 0) mode = CUPS_RASTER_WRITE_PWG;
  if (strcmp(format, "urf") == 0) mode = CUPS_RASTER_WRITE_APPLE;
  cups_raster_t *ras = cupsRasterOpen(fd, mode);
  if (!ras) return 1;

  std::vector<unsigned char> pixels(size_t(width) * height);
  for (unsigned page = 1; page <= pages; ++page) {
    cups_page_header2_t h = GrayRasterHeader(width, height, 1);
    if (mode != CUPS_RASTER_WRITE) {
      // The page size in points from the pixels, as a client sizes its page.
      pwg_media_t *media = pwgMediaForSize(int(width * 2540 / 203), int(height * 2540 / 203));
      const char *kind = type == "black" ? "black_8" : type == "black1" ? "black_1"
                         : type == "sgray16" ? "sgray_16" : type == "srgb" ? "srgb_8" : "sgray_8";
      cupsRasterInitPWGHeader(&h, media, kind, 203, 203, "one-sided", "normal");
      h.cupsWidth = width;
      h.cupsHeight = height;
      h.cupsBytesPerLine = (width * h.cupsBitsPerPixel + 7) / 8;
      h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = pages;
    }
    DrawSampleLabel(pixels.data(), width, height, page);
    if (black)
      for (unsigned char &p : pixels) p = static_cast<unsigned char>(255 - p);
    if (!cupsRasterWriteHeader2(ras, &h)) return 1;
    std::vector<unsigned char> row(h.cupsBytesPerLine);
    for (unsigned r = 0; r < height; ++r) {
      const unsigned char *grey = pixels.data() + size_t(r) * width;
      if (type == "black1") {
        std::fill(row.begin(), row.end(), 0);
        for (unsigned x = 0; x < width; ++x)
          if (grey[x] <= 160) row[x / 8] = static_cast<unsigned char>(row[x / 8] | (0x80 >> (x % 8)));
      } else if (type == "sgray16") {
        // In the machine's order, as libcups takes 16-bit samples.
        for (unsigned x = 0; x < width; ++x) {
          const uint16_t v = static_cast<uint16_t>(grey[x] << 8 | 0x80);
          memcpy(&row[2 * x], &v, 2);
        }
      } else if (type == "srgb") {
        for (unsigned x = 0; x < width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey[x];
      } else {
        memcpy(row.data(), grey, width);
      }
      if (cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) return 1;
    }
  }
  cupsRasterClose(ras);
  return close(fd) == 0 ? 0 : 1;
}
