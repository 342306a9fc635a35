// The page loop: every CUPS raster page becomes one complete TSPL label job.
#include "lumbrel.h"

#include <cups/raster.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Rows are read from the stream in runs of about this many bytes, since one
// read per row costs one system call per row.  When the stream ends inside a
// run, libcups has already put every row that arrived into the buffer before
// it reports the short read; the white fill before each read keeps the rest
// of the run blank, as rows that never arrive must be.
constexpr size_t kRunBytes = 256 * 1024;

// Reads height rows of bpl bytes into pixels, whose rows are stride bytes
// apart.  Columns past bpl and rows that never arrive are white (255).
void read_rows(cups_raster_t *ras, unsigned char *pixels, size_t bpl,
               size_t stride, size_t height) {
  const size_t run_rows = std::max<size_t>(1, kRunBytes / stride);
  for (size_t row = 0; row < height;) {
    const size_t n = std::min(run_rows, height - row);
    unsigned char *run = pixels + row * stride;
    memset(run, 255, n * stride);
    // The run is read packed (rows bpl apart) and then spread to the stride
    // from the last row backwards, so no row overwrites one not yet moved.
    const size_t want = n * bpl;
    const bool complete =
        cupsRasterReadPixels(ras, run, static_cast<unsigned>(want)) == want;
    if (bpl != stride) {
      for (size_t r = n; r-- > 0;) {
        memmove(run + r * stride, run + r * bpl, bpl);
        memset(run + r * stride + bpl, 255, stride - bpl);
      }
    }
    row += n;
    if (!complete) {
      memset(pixels + row * stride, 255, (height - row) * stride);
      return;
    }
  }
}

// Flips every bit, a word at a time.
void invert(unsigned char *bits, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    memcpy(&w, bits + i, 8);
    w = ~w;
    memcpy(bits + i, &w, 8);
  }
  for (; i < size; ++i) bits[i] = static_cast<unsigned char>(~bits[i]);
}

void write_setup(const LabelDoc *doc) {
  printf("SIZE %dmm,%dmm\r\n", doc->pageWidth, doc->pageHeight);
  printf("GAP 0.120,0.000\r\n");
  printf("SPEED %d\r\n", doc->speed);
  printf("DENSITY %d\r\n", doc->darkness);
  printf("DIRECTION 0,0\r\n");
  printf("REFERENCE %d,%d\r\n", 0, 0);
  printf("OFFSET 0.000\r\n");
  printf("SHIFT 0\r\n");
  printf("SET PEEL OFF\r\n");
  printf("SET CUTTER OFF\r\n");
  printf("SET PARTIAL_CUTTER OFF\r\n");
  printf("SET TEAR ON\r\n");
  printf("CLS\r\n");
}

}  // namespace

void Gray2Bytes(const unsigned char *gray, unsigned char *bits, size_t rowBytes,
                size_t rows) {
  WriteLog("Gray2Bytes: Enter function\r\n");
  Gray2BytesFast(gray, bits, rowBytes * rows);
  WriteLog("Gray2Bytes: Exit function11\r\n");
}

int print_bitmap(LabelDoc *doc, cups_file_t *file) {
  cups_raster_t *ras = cupsRasterOpen(cupsFileNumber(file), CUPS_RASTER_READ);
  if (!ras) return 0;

  cups_page_header2_t header;
  int page = 0;
  while (cupsRasterReadHeader2(ras, &header)) {
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;
    ++page;
    fprintf(stderr, "PAGE: %d %u\n", page, header.NumCopies);

    // All sizes in 64 bits and checked: a header may describe a page far
    // larger than memory, which must fail the allocation, never wrap.
    const size_t bpl = header.cupsBytesPerLine;
    const size_t height = header.cupsHeight;
    const size_t row_bytes = (bpl + 7) / 8;
    const size_t stride = row_bytes * 8;
    size_t pixel_size = 0, bitmap_size = 0;
    const bool too_big = __builtin_mul_overflow(stride, height, &pixel_size) ||
                         __builtin_mul_overflow(row_bytes, height, &bitmap_size);

    // Both buffers are had before anything of the page is written, so a
    // failure never leaves half a label job on the printer.
    unsigned char *pixels = too_big ? nullptr : static_cast<unsigned char *>(malloc(pixel_size));
    unsigned char *bits = pixels ? static_cast<unsigned char *>(calloc(bitmap_size, 1)) : nullptr;
    if (!bits) {
      free(pixels);
      fputs("ERROR: Unable to allocate memory\n", stderr);
      break;
    }

    read_rows(ras, pixels, bpl, stride, height);
    write_setup(doc);
    Gray2Bytes(pixels, bits, row_bytes, height);

    printf("BITMAP %d,%d,%zu,%zu,1,", doc->horizontal, doc->vertical, row_bytes,
           height);
    // A 0 bit prints a dot on the printer.
    invert(bits, bitmap_size);
    fwrite(bits, 1, bitmap_size, stdout);
    printf("\r\n");
    printf("PRINT 1,%u\r\n", header.NumCopies);

    free(bits);
    fflush(stdout);
    free(pixels);
  }

  cupsRasterClose(ras);
  return 0;
}
