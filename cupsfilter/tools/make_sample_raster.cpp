// Writes a sample label as grey CUPS raster, the input the filter expects.
//   lumbrel-sample-raster OUT [--width PX] [--height PX] [--pages N]
//                             [--copies N] [--compressed]
// The default is one 60 x 40 mm label at 203 dpi (480 x 320 pixels).
#include "sample_label.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Steps *i onto the value itself, so the caller's loop resumes after it. When the option comes
// last or its value is refused, *out keeps its default.
static bool number_arg(int argc, char **argv, int *i, unsigned *out) {
  if (*i + 1 >= argc) return false;
  char *end = nullptr;
  const unsigned long v = strtoul(argv[++*i], &end, 10);
  // A leftover character refuses 12x, and the zero test refuses an empty string as well as 0. A
  // value of -1 wraps to a huge unsigned number, which the upper limit turns away.
  if (*end || v == 0 || v > 100000) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

int main(int argc, char **argv) {
  unsigned width = 480, height = 320, pages = 1, copies = 1;
  bool compressed = false;
  const char *out = nullptr;
  for (int i = 1; i < argc; ++i) {
    bool ok = true;
    if (!strcmp(argv[i], "--width")) ok = number_arg(argc, argv, &i, &width);
    else if (!strcmp(argv[i], "--height")) ok = number_arg(argc, argv, &i, &height);
    else if (!strcmp(argv[i], "--pages")) ok = number_arg(argc, argv, &i, &pages);
    else if (!strcmp(argv[i], "--copies")) ok = number_arg(argc, argv, &i, &copies);
    else if (!strcmp(argv[i], "--compressed")) compressed = true;
    else if (!out && argv[i][0] != '-') out = argv[i];
    else ok = false;
    // Dropping the name and ending the loop sends a bad argument down the same path as a missing
    // OUT, even when a name was already accepted.
    if (!ok) out = nullptr, i = argc;
  }
  if (!out) {
    fprintf(stderr,
            "usage: %s OUT [--width PX] [--height PX] [--pages N] [--copies N] "
            "[--compressed]\n", argv[0]);
    return 2;
  }

  std::vector<GrayPage> doc(pages);
  for (unsigned p = 0; p < pages; ++p) {
    doc[p].width = width;
    doc[p].height = height;
    doc[p].copies = copies;
    doc[p].pixels.resize(size_t(width) * height);
    DrawSampleLabel(doc[p].pixels.data(), width, height, p + 1);
  }

  const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    perror(out);
    return 1;
  }
  const bool ok = WriteGrayRaster(fd, doc, compressed);
  // close comes first in the test so that the descriptor is released after a failed write too.
  if (close(fd) != 0 || !ok) {
    fprintf(stderr, "%s: write failed\n", out);
    return 1;
  }
  return 0;
}
