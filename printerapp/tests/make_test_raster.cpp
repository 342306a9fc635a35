// Writes the sample label as a client's raster document, for the printer
// application's tests:
//   make_test_raster OUT pwg|urf|cups sgray|black WIDTH HEIGHT [PAGES]
// pwg and urf are PWG and Apple raster as IPP clients send them (sgray: 8-bit
// grey, 255 white; black: 8-bit black, 255 black); cups is the CUPS raster
// the filter reads (colour space W), for comparing the two front ends.
#include "sample_label.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 6 || argc > 7) {
    fprintf(stderr, "usage: %s OUT pwg|urf|cups sgray|black WIDTH HEIGHT [PAGES]\n", argv[0]);
    return 1;
  }
  const char *format = argv[2];
  const bool black = strcmp(argv[3], "black") == 0;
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
      cupsRasterInitPWGHeader(&h, media, black ? "black_8" : "sgray_8", 203, 203, "one-sided", "normal");
      h.cupsWidth = width;
      h.cupsHeight = height;
      h.cupsBytesPerLine = width;
      h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount] = pages;
    }
    DrawSampleLabel(pixels.data(), width, height, page);
    if (black)
      for (unsigned char &p : pixels) p = static_cast<unsigned char>(255 - p);
    if (!cupsRasterWriteHeader2(ras, &h)) return 1;
    for (unsigned r = 0; r < height; ++r)
      if (cupsRasterWritePixels(ras, pixels.data() + size_t(r) * width, width) != width) return 1;
  }
  cupsRasterClose(ras);
  return close(fd) == 0 ? 0 : 1;
}
