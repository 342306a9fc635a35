// Reading TSPL label jobs and drawing their labels.
#include "tspl_render.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace tsplrender {

long Page::width() const {
  long w = label_w;
  // A bitmap that runs past the label widens the page: x 400 with 20 bytes a row reaches 400 + 160
  // = 560 on a label 480 dots wide.
  for (const Bitmap &b : bitmaps) w = std::max(w, b.x + b.row_bytes * 8);
  return w;
}

long Page::height() const {
  long h = label_h;
  for (const Bitmap &b : bitmaps) h = std::max(h, b.y + b.rows);
  return h;
}

bool Page::dot(long x, long y) const {
  for (const Bitmap &b : bitmaps) {
    const long bx = x - b.x, by = y - b.y;
    // Bitmap::dot checks no bounds, so the range tests must come before it.
    if (bx >= 0 && by >= 0 && bx < b.row_bytes * 8 && by < b.rows && b.dot(bx, by)) return true;
  }
  return false;
}

bool Parse(Job *job, long dots_per_mm) {
  const std::vector<unsigned char> &b = job->bytes;
  size_t pos = 0;
  Page page;
  bool open = false;
  while (pos < b.size()) {
    // Tested before the text line scan, since raw bitmap data may itself contain CR LF.
    if (b.size() - pos >= 7 && memcmp(&b[pos], "BITMAP ", 7) == 0) {
      long v[5];
      int used = 0;
      std::string head(reinterpret_cast<const char *>(&b[pos]),
                       std::min<size_t>(64, b.size() - pos));
      // The fifth comma is matched after the last conversion, so a missing one still returns 5;
      // only used staying 0 shows it.
      if (sscanf(head.c_str(), "BITMAP %ld,%ld,%ld,%ld,%ld,%n", &v[0], &v[1], &v[2],
                 &v[3], &v[4], &used) != 5 || used == 0 || v[2] < 0 || v[3] < 0) {
        job->error = "malformed BITMAP line";
        return false;
      }
      Bitmap bm;
      bm.x = v[0], bm.y = v[1], bm.row_bytes = v[2], bm.rows = v[3];
      const size_t data = pos + size_t(used), size = size_t(v[2]) * size_t(v[3]);
      // The division catches a product that wrapped around. Then size is compared with what
      // remains after the header, so the data cannot run past the job.
      if ((v[2] > 0 && size / size_t(v[2]) != size_t(v[3])) || size > b.size() - data) {
        job->error = "BITMAP data does not match its width and height";
        return false;
      }
      page.commands.push_back(head.substr(0, size_t(used)));
      // The data ends its line with CR LF; a printer takes a bare LF there
      // too (as after line ends sent to complete a BITMAP cut short).
      const bool crlf = b.size() - data >= size + 2 && memcmp(&b[data + size], "\r\n", 2) == 0;
      if (!crlf && (b.size() - data < size + 1 || b[data + size] != '\n')) {
        job->error = "BITMAP data does not match its width and height";
        return false;
      }
      // Points into job->bytes, which must stay unchanged for as long as the pages are used.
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
    // Any line opens a page, even a blank one, so a blank line after the last PRINT makes the job
    // fail.
    open = true;
    long w, h;
    // At 8 dots per millimetre, SIZE 60mm,40mm gives 480 x 320. A line that does not match is kept
    // as a command and leaves the size as it was.
    if (sscanf(line.c_str(), "SIZE %ldmm,%ldmm", &w, &h) == 2) {
      page.label_w = w * dots_per_mm;
      page.label_h = h * dots_per_mm;
    }
    if (line.compare(0, 6, "PRINT ") == 0) {
      page.printed = true;
      job->pages.push_back(page);
      // The size is reset too: a page without its own SIZE line does not inherit the previous one.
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

bool Draw(const Page &p, Image *img, size_t max_pixels) {
  img->w = p.label_w > 0 ? p.label_w : p.width();
  img->h = p.label_h > 0 ? p.label_h : p.height();
  // Dividing the limit by the height avoids overflow in width * height.
  if (img->w <= 0 || img->h <= 0 || size_t(img->w) > max_pixels / size_t(img->h)) return false;
  img->gray.assign(size_t(img->w) * size_t(img->h), 255);
  for (const Bitmap &b : p.bitmaps) {
    // Only the rows and columns of the bitmap that lie on the label.
    const long y0 = std::max(0L, -b.y), y1 = std::min(b.rows, img->h - b.y);
    // With x -4 and one byte a row, columns 4 to 7 are drawn at 0 to 3.
    const long x0 = std::max(0L, -b.x), x1 = std::min(b.row_bytes * 8, img->w - b.x);
    for (long y = y0; y < y1; ++y)
      for (long x = x0; x < x1; ++x)
        if (b.dot(x, y)) img->gray[size_t(y + b.y) * size_t(img->w) + size_t(x + b.x)] = 0;
  }
  return true;
}

bool WritePng(const Image &img, long dots_per_mm, FILE *out) {
  png_structp ps = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pi = ps ? png_create_info_struct(ps) : nullptr;
  // libpng reports errors by jumping back here, so a failure in any later png call frees both
  // structs and returns false.
  if (!pi || setjmp(png_jmpbuf(ps))) {
    png_destroy_write_struct(&ps, &pi);
    return false;
  }
  png_init_io(ps, out);
  png_set_IHDR(ps, pi, png_uint_32(img.w), png_uint_32(img.h), 8, PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 per_metre = png_uint_32(dots_per_mm * 1000);
  png_set_pHYs(ps, pi, per_metre, per_metre, PNG_RESOLUTION_METER);
  png_write_info(ps, pi);
  for (long y = 0; y < img.h; ++y)
    png_write_row(ps, const_cast<unsigned char *>(&img.gray[size_t(y) * size_t(img.w)]));
  png_write_end(ps, pi);
  png_destroy_write_struct(&ps, &pi);
  // Buffered bytes may fail only when flushed; out stays open for the caller to close.
  return fflush(out) == 0 && !ferror(out);
}

}  // namespace tsplrender
