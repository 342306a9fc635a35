// The label writer: a page's rows are packed into the printer's 1-bit form
// as they arrive, straight into the buffer that holds the page's whole label
// job (set-up lines, BITMAP line, bitmap, PRINT line), which goes out in one
// write when the page ends.
#include "label_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Rows are converted in runs of about this many bytes, so that a run is
// packed while it is still in the processor's cache.
constexpr size_t kRunBytes = 256 * 1024;

// Room before the bitmap for the set-up lines and the BITMAP line (at most
// about 300 bytes with 16-bit settings and 64-bit sizes), and after it for
// the line end and the PRINT line.
constexpr size_t kHeadRoom = 512;
constexpr size_t kTailRoom = 64;

// Longest BITMAP line of a band, 32-bit and 64-bit numbers at their widest.
constexpr size_t kBandRoom = 96;

bool black_high(PixelFormat f) {
  return f == PixelFormat::Gray8BlackHigh || f == PixelFormat::Bits1BlackHigh;
}

bool one_bit(PixelFormat f) { return f == PixelFormat::Bits1 || f == PixelFormat::Bits1BlackHigh; }

// A bitmap row that holds no dot.
bool white_row(const unsigned char *row, size_t size) {
  return row[0] == 0xFF && memcmp(row, row + 1, size - 1) == 0;
}

// The page's label job with one BITMAP per run of rows that hold a dot, the
// white rows left out, into out: the set-up lines, the bands, the PRINT
// line.  Returns its size.
size_t compose_bands(const char *setup, size_t setup_len, const unsigned char *bits,
                     size_t row_bytes, size_t height, int x, int y, const char *print,
                     size_t print_len, char *out) {
  char *p = out;
  memcpy(p, setup, setup_len);
  p += setup_len;
  for (size_t r = 0; r < height;) {
    if (white_row(bits + r * row_bytes, row_bytes)) {
      ++r;
      continue;
    }
    size_t end = r + 1;
    while (end < height && !white_row(bits + end * row_bytes, row_bytes)) ++end;
    const long long top = static_cast<long long>(y) + static_cast<long long>(r);
    p += snprintf(p, kBandRoom, "BITMAP %d,%lld,%zu,%zu,1,", x, top, row_bytes, end - r);
    memcpy(p, bits + r * row_bytes, (end - r) * row_bytes);
    p += (end - r) * row_bytes;
    memcpy(p, "\r\n", 2);
    p += 2;
    r = end;
  }
  memcpy(p, print, print_len);
  return size_t(p - out) + print_len;
}

}  // namespace

LabelWriter::~LabelWriter() {
  free(job_.data);
  free(errors_.data);
  free(bands_.data);
  free(scratch_.data);
}

unsigned char *LabelWriter::Grow(Buffer *b, size_t size) {
  if (size > b->size) {
    free(b->data);
    b->data = static_cast<unsigned char *>(malloc(size));
    b->size = b->data ? size : 0;
  }
  return b->data;
}

size_t LabelWriter::RowsPerRun(size_t bytesPerLine) {
  return bytesPerLine >= kRunBytes ? 1 : kRunBytes / bytesPerLine;
}

bool LabelWriter::BeginPage(const LabelSettings &settings, const PageFormat &page) {
  open_ = false;
  if (page.bytesPerLine == 0 || page.height == 0) return false;
  settings_ = settings;
  page_ = page;
  const size_t bpl = page.bytesPerLine, height = page.height;
  if (one_bit(page.format)) {
    // Eight pixels a byte already; the width says how many of the last
    // byte's bits are pixels.
    rowBytes_ = bpl;
    page_.width = page.width > 0 && page.width / 8 < bpl ? page.width : bpl * 8;
  } else {
    rowBytes_ = (bpl + 7) / 8;
    page_.width = bpl;
  }

  // All sizes checked: a page may be described far larger than memory,
  // which must fail the allocation, never wrap.
  const bool bands = settings.transfer == kTransferBands;
  const bool diffusion = !one_bit(page.format) && settings.dither == kDitherDiffusion;
  size_t job_size = 0, band_size = 0;
  if (__builtin_mul_overflow(rowBytes_, height, &bitmapSize_) ||
      __builtin_add_overflow(bitmapSize_, kHeadRoom + kTailRoom, &job_size))
    return false;
  // Bands are at least one row and one white row apart: at most half the
  // rows, rounded up, start one.
  if (bands && (__builtin_mul_overflow(height / 2 + 1, kBandRoom, &band_size) ||
                __builtin_add_overflow(band_size, job_size, &band_size)))
    return false;

  unsigned char *job = Grow(&job_, job_size);
  if (!job) return false;
  if (diffusion) {
    const size_t count = DiffusionErrorCount(bpl);
    size_t bytes;
    if (__builtin_mul_overflow(count, sizeof(int), &bytes) || !Grow(&errors_, bytes)) return false;
    memset(errors_.data, 0, bytes);
  }
  if (bands && !Grow(&bands_, band_size)) return false;
  if (black_high(page.format)) {
    const size_t rows = height < RowsPerRun(bpl) ? height : RowsPerRun(bpl);
    if (!Grow(&scratch_, rows * bpl)) return false;
  }

  char *text = reinterpret_cast<char *>(job);
  const int setup = FormatLabelSetup(settings, text, kHeadRoom);
  setupLen_ = size_t(setup);
  head_ = setupLen_ + size_t(snprintf(text + setup, kHeadRoom - setupLen_, "BITMAP %d,%d,%zu,%zu,1,",
                                      settings.x, settings.y, rowBytes_, height));
  row_ = 0;
  open_ = true;
  return true;
}

void LabelWriter::Convert(const unsigned char *rows, size_t n, unsigned char *bits) {
  const size_t bpl = page_.bytesPerLine;
  if (one_bit(page_.format)) {
    // A 0 bit is black, which is the printer's form already; the bits past
    // the page's width are made blank.
    memcpy(bits, rows, n * bpl);
    const size_t width = page_.width, used = (width + 7) / 8;
    for (size_t r = 0; r < n; ++r) {
      unsigned char *row = bits + r * rowBytes_;
      if (width % 8) {
        unsigned char &last = row[width / 8];
        last = static_cast<unsigned char>(last | (0xFFu >> (width % 8)));
      }
      memset(row + used, 0xFF, rowBytes_ - used);
    }
    return;
  }
  switch (settings_.dither) {
    case kDitherOrdered:
      PackRowsOrderedBlank(rows, bpl, n, row_, bits);
      break;
    case kDitherDiffusion:
      PackRowsDiffusedBlank(rows, bpl, n, reinterpret_cast<int *>(errors_.data), bits);
      break;
    default:
      PackRowsBlank(rows, bpl, n, bits);
      break;
  }
}

void LabelWriter::AddRowsInPlace(unsigned char *rows, size_t n) {
  if (!open_) return;
  if (n > page_.height - row_) n = page_.height - row_;
  if (n == 0) return;
  // Black-high rows are turned into white-high ones first, so that the rest
  // sees one kind of grey and one kind of bit.
  if (black_high(page_.format)) {
    for (size_t i = 0, end = n * page_.bytesPerLine; i < end; ++i)
      rows[i] = static_cast<unsigned char>(~rows[i]);
  }
  Convert(rows, n, job_.data + head_ + row_ * rowBytes_);
  row_ += n;
}

void LabelWriter::AddRows(const unsigned char *rows, size_t n) {
  if (!open_) return;
  if (!black_high(page_.format)) {
    if (n > page_.height - row_) n = page_.height - row_;
    Convert(rows, n, job_.data + head_ + row_ * rowBytes_);
    row_ += n;
    return;
  }
  // Black-high rows are turned around in a copy, a run at a time.
  const size_t bpl = page_.bytesPerLine, run = scratch_.size / bpl;
  while (n > 0 && row_ < page_.height) {
    const size_t k = n < run ? n : run;
    memcpy(scratch_.data, rows, k * bpl);
    AddRowsInPlace(scratch_.data, k);
    rows += k * bpl;
    n -= k;
  }
}

bool LabelWriter::EndPage(const LabelSink &sink) {
  if (!open_) return false;
  open_ = false;
  unsigned char *bits = job_.data + head_;
  // Rows that never arrived are blank.
  memset(bits + row_ * rowBytes_, 0xFF, (page_.height - row_) * rowBytes_);
  char *text = reinterpret_cast<char *>(job_.data);
  char *tail = text + head_ + bitmapSize_;
  const int tail_len = snprintf(tail, kTailRoom, "\r\nPRINT 1,%u\r\n", page_.copies);
  if (settings_.transfer == kTransferBands) {
    // The PRINT line without the line end that closes a whole-page BITMAP.
    char *out = reinterpret_cast<char *>(bands_.data);
    const size_t size = compose_bands(text, setupLen_, bits, rowBytes_, page_.height, settings_.x,
                                      settings_.y, tail + 2, size_t(tail_len) - 2, out);
    return sink.write(sink.context, out, size);
  }
  return sink.write(sink.context, text, head_ + bitmapSize_ + size_t(tail_len));
}
