// The page loop: every CUPS raster page becomes one complete TSPL label job,
// its rows read from the raster stream and handed to the label writer.
#include "lumbrel.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {

// Pixels of a page that is not printed are read past in pieces of this size.
constexpr size_t kSkipBytes = 256 * 1024;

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

// The header's colour space as the number the stream holds: a header may
// carry any value, which the field's enumeration type need not hold.
unsigned color_space(const cups_page_header2_t &h) {
  static_assert(sizeof h.cupsColorSpace == sizeof(unsigned), "a 32-bit field");
  unsigned cs;
  memcpy(&cs, &h.cupsColorSpace, sizeof cs);
  return cs;
}

// What a page's pixels are, as far as the filter can print them: 8-bit grey
// or 1-bit, each with white as the high value (CUPS's W and sW) or black as
// the high value (K).  False for anything else.
bool pixel_format(const cups_page_header2_t &h, PixelFormat *format) {
  const unsigned cs = color_space(h);
  const bool white_high = cs == CUPS_CSPACE_W || cs == CUPS_CSPACE_SW;
  const bool black_high = cs == CUPS_CSPACE_K;
  // One colour: its bits are the whole pixel.
  if ((!white_high && !black_high) || h.cupsBitsPerColor != h.cupsBitsPerPixel) return false;
  if (h.cupsBitsPerPixel == 8)
    *format = white_high ? PixelFormat::Gray8 : PixelFormat::Gray8BlackHigh;
  else if (h.cupsBitsPerPixel == 1)
    *format = white_high ? PixelFormat::Bits1 : PixelFormat::Bits1BlackHigh;
  else
    return false;
  return true;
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

// Reads the page's rows from the stream in runs of run_rows rows through run
// and hands them to the writer.  Rows that never arrive are blank.  *proven
// says the stream fills runs straight from the descriptor, as the last run
// read whole showed; it is false until then.  white is the raster's own byte
// for white pixels.
void read_and_pack(cups_raster_t *ras, RasterInput *in, bool *proven, LabelWriter *writer,
                   size_t bpl, unsigned char white, unsigned char *run, size_t run_rows,
                   size_t height) {
  for (size_t row = 0; row < height;) {
    const size_t n = std::min(run_rows, height - row);
    const size_t want = n * bpl;
    const bool fill = !*proven;
    if (fill) memset(run, white, want);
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
      memset(run + in->filled, white, want - in->filled);
    }
    writer->AddRowsInPlace(run, n);
    row += n;
    if (!complete) return;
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

// The label writer's sink: standard output, the first error kept.
struct StdoutSink {
  int fd = -1;
  int error = 0;
};

bool write_stdout(void *context, const void *data, size_t size) {
  StdoutSink *out = static_cast<StdoutSink *>(context);
  out->error = write_all(out->fd, static_cast<const char *>(data), size);
  return out->error == 0;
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

  LabelWriter writer;
  PageBuffer run_buffer;
  cups_page_header2_t header;
  int page = 0, printed = 0, result = kPrintEnded;
  LabelLimits limits;
  PpdLabelLimits(&limits);
  while (!JobCanceled() && cupsRasterReadHeader2(ras, &header)) {
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;
    ++page;

    PageFormat f;
    const size_t bpl = header.cupsBytesPerLine;
    const size_t height = header.cupsHeight;
    if (!pixel_format(header, &f.format)) {
      // Raster of a kind the queue's PPD does not ask for and the filter
      // cannot print: said once, and the job goes on with the next page.
      // The first such page is the job's one error; later ones are warned of.
      fprintf(stderr,
              "%s: Page %d skipped: cannot print %u-bit raster of colour space %s "
              "(%u, %u bits per colour)\n",
              page - printed == 1 ? "ERROR" : "WARNING", page, header.cupsBitsPerPixel, color_space_name(color_space(header)),
              color_space(header), header.cupsBitsPerColor);
      unsigned char *buf = grow(&run_buffer, kSkipBytes);
      if (!buf) {
        fputs("ERROR: Unable to allocate memory\n", stderr);
        result = kPrintFailed;
        break;
      }
      skip_pixels(ras, buf, kSkipBytes, uint64_t(bpl) * uint64_t(height));
      continue;
    }
    f.bytesPerLine = bpl;
    f.width = header.cupsWidth;
    f.height = height;
    // A page longer than any label of the queue is refused before any
    // memory is taken for it, and the job ends there.
    if (header.HWResolution[0] > 0) limits.dpiX = header.HWResolution[0];
    if (header.HWResolution[1] > 0) limits.dpiY = header.HWResolution[1];
    if (!PageWithinLength(limits, f)) {
      fprintf(stderr,
              "ERROR: Page %d of %ux%u pixels is longer than the largest label the PPD allows "
              "(%ld.%02ld x %ld.%02ld mm, %zu x %zu dots)\n",
              page, header.cupsWidth, header.cupsHeight, limits.maxWidth / 100,
              limits.maxWidth % 100, limits.maxLength / 100, limits.maxLength % 100,
              LimitColumns(limits), LimitRows(limits));
      result = kPrintFailed;
      break;
    }
    fprintf(stderr, "PAGE: %d %u\n", page, header.NumCopies);

    f.copies = header.NumCopies;
    // The raster's own byte for white, which rows that never arrive get.
    const unsigned char white =
        f.format == PixelFormat::Gray8 || f.format == PixelFormat::Bits1 ? 0xFF : 0x00;
    const size_t run_rows = std::min(height, LabelWriter::RowsPerRun(bpl));

    // Every buffer is had before anything of the page is written, so a
    // failure never leaves half a label job on the printer.
    const bool ready = writer.BeginPage(LabelSettingsOf(doc), f);
    unsigned char *run = ready ? grow(&run_buffer, run_rows * bpl) : nullptr;
    if (!run) {
      fputs("ERROR: Unable to allocate memory\n", stderr);
      result = kPrintFailed;
      break;
    }

    WriteLog("%s", kGray2BytesEnter);
    read_and_pack(ras, &input, &proven, &writer, bpl, white, run, run_rows, height);
    WriteLog("%s", kGray2BytesExit);

    // A job cancelled while its page was read sends nothing of that page;
    // once a page's write has begun, it goes out whole.
    if (JobCanceled()) break;
    // Nothing goes to stdout through its buffer; a flush that fails says the
    // printer cannot be written to, as a failed write does.
    StdoutSink out;
    out.fd = fileno(stdout);
    if (fflush(stdout) != 0) out.error = errno;
    if (out.error == 0) writer.EndPage(LabelSink{write_stdout, &out});
    if (out.error != 0) {
      // The page is lost, and so would every page after it be: the job ends
      // as failed (also when it was cancelled during the write), so that
      // CUPS never marks it completed with nothing printed.
      fprintf(stderr, "ERROR: Unable to write page %d to the printer: %s\n", page,
              strerror(out.error));
      WriteLog("write of page %d failed: %s", page, strerror(out.error));
      result = kPrintFailed;
      break;
    }
    ++printed;
  }

  free(run_buffer.data);
  cupsRasterClose(ras);
  if (result == kPrintEnded && JobCanceled()) result = kPrintCanceled;
  // A job whose pages were all skipped printed nothing: it failed (the
  // first skipped page's line said why).
  if (result == kPrintEnded && page > 0 && printed == 0) result = kPrintFailed;
  return result;
}
