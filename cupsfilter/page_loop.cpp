// The page loop: every CUPS raster page becomes one complete TSPL label job.
#include "lumbrel.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

// Rows are read from the stream in runs of about this many bytes, since one
// read per row costs one system call per row, and each run is packed while
// it is still in the processor's cache, so the grey page is never held whole.
constexpr size_t kRunBytes = 256 * 1024;

// Room before the bitmap for the set-up lines and the BITMAP line (at most
// about 300 bytes with 16-bit settings and 64-bit sizes), and after it for
// the line end and the PRINT line.
constexpr size_t kHeadRoom = 512;
constexpr size_t kTailRoom = 64;

const char kGray2BytesEnter[] = "Gray2Bytes: Enter function\r\n";
const char kGray2BytesExit[] = "Gray2Bytes: Exit function11\r\n";

// The raster stream's descriptor, read for libcups by read_stream.  When a
// read of pixels fails, libcups has put the bytes that arrived into the
// buffer but does not say how many; rows that never arrived must print
// blank.  Reading for libcups tells how far a run was filled when libcups
// reads the descriptor straight into the caller's buffer, as it does for
// uncompressed streams; then the run needs no white fill beforehand.  For
// compressed streams libcups reads into a buffer of its own and decodes from
// there, and every run is filled white before it is read.
struct RasterInput {
  int fd = -1;
  unsigned char *run = nullptr;  // the run being read, null between runs
  size_t filled = 0;             // bytes read straight into it, from its start
  bool direct = true;            // no byte of the run came another way
};

ssize_t read_stream(void *ctx, unsigned char *buf, size_t len) {
  RasterInput *in = static_cast<RasterInput *>(ctx);
  ssize_t n;
  for (;;) {
    // Wait for bytes (also on a descriptor left non-blocking, rather than
    // spin) or for a cancel.  A cancelled job reads no further: the page
    // being read is not printed.
    pollfd p[2] = {{in->fd, POLLIN, 0}, {CancelDescriptor(), POLLIN, 0}};
    poll(p, 2, -1);
    if (JobCanceled()) return -1;
    n = read(in->fd, buf, len);
    if (n >= 0) break;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) break;
  }
  if (in->run) {
    if (buf == in->run + in->filled) {
      if (n > 0) in->filled += static_cast<size_t>(n);
    } else {
      in->direct = false;
    }
  }
  return n;
}

// What a page's pixels are, as far as the filter can print them: 8-bit grey
// or 1-bit, each with white as the high value (CUPS's W and sW) or black as
// the high value (K).
enum class PixelKind { Unsupported, Gray8, Gray8BlackHigh, Bits1, Bits1BlackHigh };

// The header's colour space as the number the stream holds: a header may
// carry any value, which the field's enumeration type need not hold.
unsigned color_space(const cups_page_header2_t &h) {
  static_assert(sizeof h.cupsColorSpace == sizeof(unsigned), "a 32-bit field");
  unsigned cs;
  memcpy(&cs, &h.cupsColorSpace, sizeof cs);
  return cs;
}

PixelKind pixel_kind(const cups_page_header2_t &h) {
  const unsigned cs = color_space(h);
  const bool white_high = cs == CUPS_CSPACE_W || cs == CUPS_CSPACE_SW;
  const bool black_high = cs == CUPS_CSPACE_K;
  // One colour: its bits are the whole pixel.
  if ((!white_high && !black_high) || h.cupsBitsPerColor != h.cupsBitsPerPixel)
    return PixelKind::Unsupported;
  if (h.cupsBitsPerPixel == 8) return white_high ? PixelKind::Gray8 : PixelKind::Gray8BlackHigh;
  if (h.cupsBitsPerPixel == 1) return white_high ? PixelKind::Bits1 : PixelKind::Bits1BlackHigh;
  return PixelKind::Unsupported;
}

const char *color_space_name(unsigned cs) {
  static const char *const kNames[] = {
      "W", "RGB", "RGBA", "K", "CMY", "YMC", "CMYK", "YMCK", "KCMY", "KCMYcm", "GMCK",
      "GMCS", "WHITE", "GOLD", "SILVER", "CIEXYZ", "CIELab", "RGBW", "sW", "sRGB", "AdobeRGB"};
  if (cs < sizeof kNames / sizeof kNames[0]) return kNames[cs];
  if (cs >= CUPS_CSPACE_ICC1 && cs <= CUPS_CSPACE_ICCF) return "ICC";
  if (cs >= CUPS_CSPACE_DEVICE1 && cs <= CUPS_CSPACE_DEVICEF) return "DeviceN";
  return "unknown";
}

// How a page's rows become bitmap rows in the printer's form.
struct PageFormat {
  PixelKind kind = PixelKind::Gray8;
  int dither = kDitherNone;
  size_t bpl = 0;        // raster bytes per row
  size_t width = 0;      // pixels across: the bitmap's dots before padding
  size_t row_bytes = 0;  // bitmap bytes per row
  unsigned char white = 255;  // the raster's own byte for white pixels
  int *errors = nullptr;      // error diffusion's row of errors
};

// Converts n rows of the run, page rows from first_row on, into bits.  Black-
// high rows are turned into white-high ones in place first, so that the rest
// sees one kind of grey and one kind of bit.
void convert_run(const PageFormat &f, unsigned char *run, size_t first_row, size_t n,
                 unsigned char *bits) {
  if (f.kind == PixelKind::Gray8BlackHigh || f.kind == PixelKind::Bits1BlackHigh) {
    for (size_t i = 0, end = n * f.bpl; i < end; ++i) run[i] = static_cast<unsigned char>(~run[i]);
  }
  if (f.kind == PixelKind::Bits1 || f.kind == PixelKind::Bits1BlackHigh) {
    // A 0 bit is black, which is the printer's form already; the bits past
    // the page's width are made blank.
    memcpy(bits, run, n * f.bpl);
    const size_t used = (f.width + 7) / 8;
    for (size_t r = 0; r < n; ++r) {
      unsigned char *row = bits + r * f.row_bytes;
      if (f.width % 8) {
        unsigned char &last = row[f.width / 8];
        last = static_cast<unsigned char>(last | (0xFFu >> (f.width % 8)));
      }
      memset(row + used, 0xFF, f.row_bytes - used);
    }
    return;
  }
  switch (f.dither) {
    case kDitherOrdered:
      PackRowsOrderedBlank(run, f.bpl, n, first_row, bits);
      break;
    case kDitherDiffusion:
      PackRowsDiffusedBlank(run, f.bpl, n, f.errors, bits);
      break;
    default:
      PackRowsBlank(run, f.bpl, n, bits);
      break;
  }
}

// Reads the page's rows from the stream in runs of run_rows rows through run
// and converts them into bits.  Rows that never arrive are blank.  *proven
// says the stream fills runs straight from the descriptor, as the last run
// read whole showed; it is false until then.
void read_and_pack(cups_raster_t *ras, RasterInput *in, bool *proven, const PageFormat &f,
                   unsigned char *run, size_t run_rows, size_t height, unsigned char *bits) {
  const size_t bpl = f.bpl, row_bytes = f.row_bytes;
  for (size_t row = 0; row < height;) {
    const size_t n = std::min(run_rows, height - row);
    const size_t want = n * bpl;
    const bool fill = !*proven;
    if (fill) memset(run, f.white, want);
    in->run = run;
    in->filled = 0;
    in->direct = true;
    const bool complete =
        cupsRasterReadPixels(ras, run, static_cast<unsigned>(want)) == want;
    in->run = nullptr;
    if (complete) {
      *proven = in->direct && in->filled == want;
    } else if (!fill) {
      // What arrived lies at the start of the run; when some of it came
      // another way than straight from the descriptor, only the part known
      // to have arrived is kept.
      memset(run + in->filled, f.white, want - in->filled);
    }
    convert_run(f, run, row, n, bits + row * row_bytes);
    row += n;
    if (!complete) {
      memset(bits + row * row_bytes, 0xFF, (height - row) * row_bytes);
      return;
    }
  }
}

// Reads past the pixels of a page that is not printed, so that the next
// page's header can be read; stops early when the stream ends.
void skip_pixels(cups_raster_t *ras, unsigned char *buf, size_t buf_size, uint64_t size) {
  while (size > 0) {
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(size, buf_size));
    if (cupsRasterReadPixels(ras, buf, n) != n) return;
    size -= n;
  }
}

// A bitmap row that holds no dot.
bool white_row(const unsigned char *row, size_t size) {
  return row[0] == 0xFF && memcmp(row, row + 1, size - 1) == 0;
}

// Longest BITMAP line of a band, 16-bit and 64-bit numbers at their widest.
constexpr size_t kBandRoom = 96;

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

// Writes all of data to the descriptor, going on after interruptions and
// waiting while a descriptor left non-blocking is full.  Returns 0 once every
// byte is written, or the error that stopped the write for good (a full
// device, a printer connection that went away): the rest of the page is lost
// and the job cannot go on.
int write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (n < 0) return errno;
    // write(2) takes nothing only when the descriptor cannot take more.
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Memory kept from page to page and grown when a page needs more, so that
// the pages of a job reuse it instead of the allocator giving it back to the
// system after each page and the next page faulting it in afresh.  (A plain
// struct freed by hand: the filter links no C++ runtime.)
struct PageBuffer {
  unsigned char *data = nullptr;
  size_t size = 0;
};

// At least size bytes of undefined contents, or null when they cannot be had.
unsigned char *grow(PageBuffer *b, size_t size) {
  if (size > b->size) {
    free(b->data);
    b->data = static_cast<unsigned char *>(malloc(size));
    b->size = b->data ? size : 0;
  }
  return b->data;
}

}  // namespace

void Gray2Bytes(const unsigned char *gray, unsigned char *bits, size_t rowBytes,
                size_t rows) {
  WriteLog("%s", kGray2BytesEnter);
  Gray2BytesFast(gray, bits, rowBytes * rows);
  WriteLog("%s", kGray2BytesExit);
}

int print_bitmap(LabelDoc *doc, cups_file_t *file) {
  RasterInput input;
  input.fd = cupsFileNumber(file);
  cups_raster_t *ras = cupsRasterOpenIO(read_stream, &input, CUPS_RASTER_READ);
  if (!ras) {
    // Not even the sync word of a raster stream arrived.
    if (JobCanceled()) return kPrintCanceled;
    fputs("ERROR: The input is not CUPS raster data\n", stderr);
    return kPrintFailed;
  }
  bool proven = false;

  PageBuffer job_buffer, run_buffer, error_buffer, band_buffer;
  cups_page_header2_t header;
  int page = 0, result = kPrintEnded;
  while (!JobCanceled() && cupsRasterReadHeader2(ras, &header)) {
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;
    ++page;

    // All sizes in 64 bits and checked: a header may describe a page far
    // larger than memory, which must fail the allocation, never wrap.
    PageFormat f;
    f.kind = pixel_kind(header);
    const size_t bpl = header.cupsBytesPerLine;
    const size_t height = header.cupsHeight;
    if (f.kind == PixelKind::Unsupported) {
      // Raster of a kind the queue's PPD does not ask for and the filter
      // cannot print: said once, and the job goes on with the next page.
      fprintf(stderr,
              "ERROR: Page %d skipped: cannot print %u-bit raster of colour space %s "
              "(%u, %u bits per colour)\n",
              page, header.cupsBitsPerPixel, color_space_name(color_space(header)),
              color_space(header), header.cupsBitsPerColor);
      unsigned char *buf = grow(&run_buffer, kRunBytes);
      if (!buf) {
        fputs("ERROR: Unable to allocate memory\n", stderr);
        result = kPrintFailed;
        break;
      }
      skip_pixels(ras, buf, kRunBytes, uint64_t(bpl) * uint64_t(height));
      continue;
    }
    fprintf(stderr, "PAGE: %d %u\n", page, header.NumCopies);

    const bool one_bit = f.kind == PixelKind::Bits1 || f.kind == PixelKind::Bits1BlackHigh;
    f.bpl = bpl;
    if (one_bit) {
      // Eight pixels a byte already; the header's width says how many of
      // the last byte's bits are pixels.
      f.row_bytes = bpl;
      f.width = header.cupsWidth > 0 && header.cupsWidth / 8 < bpl ? header.cupsWidth : bpl * 8;
      f.white = f.kind == PixelKind::Bits1 ? 0xFF : 0x00;
    } else {
      f.row_bytes = (bpl + 7) / 8;
      f.width = bpl;
      f.white = f.kind == PixelKind::Gray8 ? 255 : 0;
      f.dither = doc->dither;
    }
    const size_t row_bytes = f.row_bytes;
    const bool bands = doc->transfer == kTransferBands;
    const bool diffusion = !one_bit && f.dither == kDitherDiffusion;
    size_t bitmap_size = 0, job_size = 0, band_size = 0;
    bool too_big = __builtin_mul_overflow(row_bytes, height, &bitmap_size) ||
                   __builtin_add_overflow(bitmap_size, kHeadRoom + kTailRoom, &job_size);
    // Bands are at least one row and one white row apart: at most half the
    // rows, rounded up, start one.
    if (bands && !too_big)
      too_big = __builtin_mul_overflow(height / 2 + 1, kBandRoom, &band_size) ||
                __builtin_add_overflow(band_size, job_size, &band_size);
    const size_t run_rows = std::min(height, std::max<size_t>(1, kRunBytes / bpl));

    // The page's whole label job is put together in one buffer (set-up
    // lines, bitmap, PRINT line) and goes out in one write.  Every buffer is
    // had before anything of the page is written, so a failure never leaves
    // half a label job on the printer.
    char *job = too_big ? nullptr : reinterpret_cast<char *>(grow(&job_buffer, job_size));
    unsigned char *run = job ? grow(&run_buffer, run_rows * bpl) : nullptr;
    if (run && diffusion) {
      const size_t count = DiffusionErrorCount(bpl);
      f.errors = reinterpret_cast<int *>(grow(&error_buffer, count * sizeof(int)));
      if (f.errors) memset(f.errors, 0, count * sizeof(int));
      else run = nullptr;
    }
    char *band_job = run && bands ? reinterpret_cast<char *>(grow(&band_buffer, band_size)) : nullptr;
    if (!run || (bands && !band_job)) {
      fputs("ERROR: Unable to allocate memory\n", stderr);
      result = kPrintFailed;
      break;
    }

    const int setup = FormatLabelSetup(doc, job, kHeadRoom);
    const int head = setup + snprintf(job + setup, kHeadRoom - size_t(setup), "BITMAP %d,%d,%zu,%zu,1,",
                                      doc->horizontal, doc->vertical, row_bytes, height);
    unsigned char *bits = reinterpret_cast<unsigned char *>(job + head);

    WriteLog("%s", kGray2BytesEnter);
    read_and_pack(ras, &input, &proven, f, run, run_rows, height, bits);
    WriteLog("%s", kGray2BytesExit);

    char *tail = job + head + bitmap_size;
    const int tail_len = snprintf(tail, kTailRoom, "\r\nPRINT 1,%u\r\n", header.NumCopies);

    // A job cancelled while its page was read sends nothing of that page;
    // once a page's write has begun, it goes out whole.
    if (JobCanceled()) break;
    // Nothing goes to stdout through its buffer; a flush that fails says the
    // printer cannot be written to, as a failed write does.
    int write_error = fflush(stdout) == 0 ? 0 : errno;
    if (write_error == 0 && bands) {
      // The PRINT line without the line end that closes a whole-page BITMAP.
      const size_t size = compose_bands(job, size_t(setup), bits, row_bytes, height, doc->horizontal,
                                        doc->vertical, tail + 2, size_t(tail_len) - 2, band_job);
      write_error = write_all(fileno(stdout), band_job, size);
    } else if (write_error == 0) {
      write_error = write_all(fileno(stdout), job, size_t(head) + bitmap_size + size_t(tail_len));
    }
    if (write_error != 0) {
      // The page is lost, and so would every page after it be: the job ends
      // as failed (also when it was cancelled during the write), so that
      // CUPS never marks it completed with nothing printed.
      fprintf(stderr, "ERROR: Unable to write page %d to the printer: %s\n", page,
              strerror(write_error));
      WriteLog("write of page %d failed: %s", page, strerror(write_error));
      result = kPrintFailed;
      break;
    }
  }

  free(job_buffer.data);
  free(run_buffer.data);
  free(error_buffer.data);
  free(band_buffer.data);
  cupsRasterClose(ras);
  if (result == kPrintEnded && JobCanceled()) result = kPrintCanceled;
  return result;
}
