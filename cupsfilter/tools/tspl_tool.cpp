// Reads a TSPL label job as the filter writes it and shows what a printer
// would do with it.
//   tspl-tool info JOB                     commands of every page, bitmap sizes
//   tspl-tool png JOB OUT.png [PAGE]       the label of a page as a PNG
//   tspl-tool dots JOB PAGE X0 Y0 X1 Y1    share of dots in a rectangle
// In the BITMAP data a 0 bit is a dot; the label is 8 dots per millimetre.
// A page may carry several BITMAPs (each ORed onto the cleared label); dots
// and png see the page as printed: every BITMAP at its place, the
// rectangle's corners in dots from the label's top left corner.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Bitmap {
  long x = 0, y = 0, row_bytes = 0, rows = 0;
  const unsigned char *data = nullptr;  // row_bytes * rows bytes

  bool dot(long bx, long by) const {
    return !(data[by * row_bytes + bx / 8] & (0x80 >> (bx % 8)));
  }
};

struct Page {
  std::vector<std::string> commands;  // text lines, CR LF removed
  std::vector<Bitmap> bitmaps;        // in the order of the job
  long label_w = 0, label_h = 0;      // from SIZE, in dots
  bool printed = false;               // a PRINT line ended the page

  // The extent of the page as printed, from the label's corner: the label
  // and every bitmap on it.
  long width() const {
    long w = label_w;
    for (const Bitmap &b : bitmaps) w = std::max(w, b.x + b.row_bytes * 8);
    return w;
  }
  long height() const {
    long h = label_h;
    for (const Bitmap &b : bitmaps) h = std::max(h, b.y + b.rows);
    return h;
  }
  // A dot at (x, y) on the label: any bitmap that covers it has one there.
  bool dot(long x, long y) const {
    for (const Bitmap &b : bitmaps) {
      const long bx = x - b.x, by = y - b.y;
      if (bx >= 0 && by >= 0 && bx < b.row_bytes * 8 && by < b.rows && b.dot(bx, by)) return true;
    }
    return false;
  }
};

struct Job {
  std::vector<unsigned char> bytes;
  std::vector<Page> pages;
  std::string error;
};

bool read_file(const char *path, std::vector<unsigned char> *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

// Splits the job into pages: text lines end in CR LF; a BITMAP line's header
// ends at its fifth comma and is followed by the raw data and CR LF (or LF).
bool parse(Job *job) {
  const std::vector<unsigned char> &b = job->bytes;
  size_t pos = 0;
  Page page;
  bool open = false;
  while (pos < b.size()) {
    if (b.size() - pos >= 7 && memcmp(&b[pos], "BITMAP ", 7) == 0) {
      long v[5];
      int used = 0;
      std::string head(reinterpret_cast<const char *>(&b[pos]),
                       std::min<size_t>(64, b.size() - pos));
      if (sscanf(head.c_str(), "BITMAP %ld,%ld,%ld,%ld,%ld,%n", &v[0], &v[1], &v[2],
                 &v[3], &v[4], &used) != 5 || used == 0 || v[2] < 0 || v[3] < 0) {
        job->error = "malformed BITMAP line";
        return false;
      }
      Bitmap bm;
      bm.x = v[0], bm.y = v[1], bm.row_bytes = v[2], bm.rows = v[3];
      const size_t data = pos + size_t(used), size = size_t(v[2]) * size_t(v[3]);
      page.commands.push_back(head.substr(0, size_t(used)));
      // The data ends its line with CR LF; a printer takes a bare LF there
      // too (as after line ends sent to complete a BITMAP cut short).
      const bool crlf = b.size() - data >= size + 2 && memcmp(&b[data + size], "\r\n", 2) == 0;
      if (!crlf && (b.size() - data < size + 1 || b[data + size] != '\n')) {
        job->error = "BITMAP data does not match its width and height";
        return false;
      }
      bm.data = &b[data];
      page.bitmaps.push_back(bm);
      pos = data + size + (crlf ? 2 : 1);
      open = true;
      continue;
    }
    size_t end = pos;
    while (end + 1 < b.size() && !(b[end] == '\r' && b[end + 1] == '\n')) ++end;
    if (end + 1 >= b.size()) {
      job->error = "line without CR LF at the end of the job";
      return false;
    }
    std::string line(reinterpret_cast<const char *>(&b[pos]), end - pos);
    pos = end + 2;
    page.commands.push_back(line);
    open = true;
    long w, h;
    if (sscanf(line.c_str(), "SIZE %ldmm,%ldmm", &w, &h) == 2) {
      page.label_w = w * 8;
      page.label_h = h * 8;
    }
    if (line.compare(0, 6, "PRINT ") == 0) {
      page.printed = true;
      job->pages.push_back(page);
      page = Page();
      open = false;
    }
  }
  if (open) {
    job->error = "the last page has no PRINT line";
    return false;
  }
  return true;
}

bool load(const char *path, Job *job) {
  if (!read_file(path, &job->bytes)) {
    fprintf(stderr, "%s: cannot read\n", path);
    return false;
  }
  if (!parse(job)) {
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

struct Image {
  long w = 0, h = 0;
  std::vector<unsigned char> gray;  // w * h, 0 for a dot, 255 for blank
};

int write_png(const Image &img, const char *out) {
  FILE *f = fopen(out, "wb");
  if (!f) {
    perror(out);
    return 1;
  }
  png_structp ps = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pi = ps ? png_create_info_struct(ps) : nullptr;
  if (!pi || setjmp(png_jmpbuf(ps))) {
    png_destroy_write_struct(&ps, &pi);
    fclose(f);
    fprintf(stderr, "%s: PNG write failed\n", out);
    return 1;
  }
  png_init_io(ps, f);
  png_set_IHDR(ps, pi, png_uint_32(img.w), png_uint_32(img.h), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(ps, pi, 8000, 8000, PNG_RESOLUTION_METER);
  png_write_info(ps, pi);
  for (long y = 0; y < img.h; ++y)
    png_write_row(ps, const_cast<unsigned char *>(&img.gray[size_t(y) * size_t(img.w)]));
  png_write_end(ps, pi);
  png_destroy_write_struct(&ps, &pi);
  return fclose(f) == 0 ? 0 : 1;
}

int png(const Page &p, const char *out) {
  // The label as the printer prints it: every bitmap at its offset, clipped
  // to the label; without a SIZE line the bitmaps' own extent.
  Image img;
  img.w = p.label_w > 0 ? p.label_w : p.width();
  img.h = p.label_h > 0 ? p.label_h : p.height();
  if (img.w <= 0 || img.h <= 0) {
    fprintf(stderr, "empty label\n");
    return 1;
  }
  img.gray.assign(size_t(img.w) * size_t(img.h), 255);
  for (const Bitmap &b : p.bitmaps)
    for (long y = 0; y < b.rows; ++y)
      for (long x = 0; x < b.row_bytes * 8; ++x) {
        const long lx = x + b.x, ly = y + b.y;
        if (lx >= 0 && ly >= 0 && lx < img.w && ly < img.h && b.dot(x, y))
          img.gray[size_t(ly) * size_t(img.w) + size_t(lx)] = 0;
      }
  return write_png(img, out);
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
