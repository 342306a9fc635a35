// Reads a TSPL label job as the filter writes it and shows what a printer
// would do with it.
//   tspl-tool info JOB                     commands of every page, bitmap sizes
//   tspl-tool png JOB OUT.png [PAGE]       the label of a page as a PNG
//   tspl-tool dots JOB PAGE X0 Y0 X1 Y1    share of dots in a rectangle
// In the BITMAP data a 0 bit is a dot; the label is 8 dots per millimetre.
// A page may carry several BITMAPs (each ORed onto the cleared label); dots
// and png see the page as printed: every BITMAP at its place, the
// rectangle's corners in dots from the label's top left corner.
#include "tspl_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tsplrender::Bitmap;
using tsplrender::Job;
using tsplrender::Page;

// The filter's printers: 8 dots per millimetre.
constexpr long kDotsPerMm = 8;

bool read_file(const char *path, std::vector<unsigned char> *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

bool load(const char *path, Job *job) {
  if (!read_file(path, &job->bytes)) {
    fprintf(stderr, "%s: cannot read\n", path);
    return false;
  }
  if (!tsplrender::Parse(job, kDotsPerMm)) {
    fprintf(stderr, "%s: %s\n", path, job->error.c_str());
    return false;
  }
  return true;
}

const Page *page_of(const Job &job, const char *arg) {
  const long n = strtol(arg, nullptr, 10);
  if (n < 1 || size_t(n) > job.pages.size()) {
    fprintf(stderr, "no page %s (the job has %zu)\n", arg, job.pages.size());
    return nullptr;
  }
  return &job.pages[size_t(n) - 1];
}

int info(const Job &job) {
  printf("%zu page(s)\n", job.pages.size());
  for (size_t i = 0; i < job.pages.size(); ++i) {
    const Page &p = job.pages[i];
    printf("page %zu:\n", i + 1);
    size_t next = 0;
    for (const std::string &c : p.commands) {
      if (c.compare(0, 7, "BITMAP ") == 0 && next < p.bitmaps.size()) {
        const Bitmap &b = p.bitmaps[next++];
        long dots = 0;
        for (long y = 0; y < b.rows; ++y)
          for (long x = 0; x < b.row_bytes * 8; ++x) dots += b.dot(x, y);
        printf("  %s<%ld bytes: %ld x %ld dots, %ld of them printed>\n", c.c_str(),
               b.row_bytes * b.rows, b.row_bytes * 8, b.rows, dots);
      } else {
        printf("  %s\n", c.c_str());
      }
    }
  }
  return 0;
}

int png(const Page &p, const char *out) {
  tsplrender::Image img;
  if (!tsplrender::Draw(p, &img, size_t(1) << 31)) {
    fprintf(stderr, "empty label\n");
    return 1;
  }
  FILE *f = fopen(out, "wb");
  if (!f) {
    perror(out);
    return 1;
  }
  const bool written = tsplrender::WritePng(img, kDotsPerMm, f);
  if (fclose(f) != 0 || !written) {
    fprintf(stderr, "%s: PNG write failed\n", out);
    return 1;
  }
  return 0;
}

int dots(const Page &p, char **rect) {
  long r[4];
  for (int i = 0; i < 4; ++i) r[i] = strtol(rect[i], nullptr, 10);
  const long x0 = std::max(0L, r[0]), y0 = std::max(0L, r[1]);
  const long x1 = std::min(p.width(), r[2]), y1 = std::min(p.height(), r[3]);
  long n = 0, total = 0;
  for (long y = y0; y < y1; ++y)
    for (long x = x0; x < x1; ++x, ++total) n += p.dot(x, y);
  if (total == 0) {
    fprintf(stderr, "the rectangle lies outside the page\n");
    return 1;
  }
  printf("%.3f\n", double(n) / double(total));
  return 0;
}

int usage() {
  fprintf(stderr,
          "usage: tspl-tool info JOB\n"
          "       tspl-tool png JOB OUT.png [PAGE]\n"
          "       tspl-tool dots JOB PAGE X0 Y0 X1 Y1\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1];
  Job job;
  if (cmd == "info" && argc == 3) return load(argv[2], &job) ? info(job) : 1;
  if (cmd == "png" && (argc == 4 || argc == 5)) {
    if (!load(argv[2], &job)) return 1;
    const Page *p = page_of(job, argc == 5 ? argv[4] : "1");
    return p ? png(*p, argv[3]) : 1;
  }
  if (cmd == "dots" && argc == 8) {
    if (!load(argv[2], &job)) return 1;
    const Page *p = page_of(job, argv[3]);
    return p ? dots(*p, argv + 4) : 1;
  }
  return usage();
}
