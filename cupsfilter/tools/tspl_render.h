// Reading a TSPL label job as the filter and the printer application write
// it, and drawing its labels as a printer would print them: shared by
// tspl-tool and the application's label previews.
// In the BITMAP data a 0 bit is a dot.  A page may carry several BITMAPs
// (each ORed onto the cleared label), each at its place from the label's
// top left corner.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace tsplrender {

struct Bitmap {
  long x = 0, y = 0, row_bytes = 0, rows = 0;
  const unsigned char *data = nullptr;  // row_bytes * rows bytes, in the job's bytes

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
  long width() const;
  long height() const;
  // A dot at (x, y) on the label: any bitmap that covers it has one there.
  bool dot(long x, long y) const;
};

struct Job {
  std::vector<unsigned char> bytes;
  std::vector<Page> pages;
  std::string error;
};

// Splits job->bytes into pages (text lines end in CR LF; a BITMAP line's
// header ends at its fifth comma and is followed by the raw data and CR LF,
// or LF).  SIZE in millimetres becomes dots at dots_per_mm.  False, with
// job->error, for a job that does not parse.
bool Parse(Job *job, long dots_per_mm);

// A label drawn: 0 for a dot, 255 for blank.
struct Image {
  long w = 0, h = 0;
  std::vector<unsigned char> gray;  // w * h
};

// The label as the printer prints it: every bitmap at its offset, clipped
// to the label; without a SIZE line the bitmaps' own extent.  False for an
// empty label, or one of more than max_pixels pixels.
bool Draw(const Page &page, Image *image, size_t max_pixels);

// The image as an 8-bit grey PNG that says its resolution, written to out.
bool WritePng(const Image &image, long dots_per_mm, FILE *out);

}  // namespace tsplrender
