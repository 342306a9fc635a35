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

// Reads height rows of bpl grey bytes in runs of run_rows rows through run
// and packs them into bits in the printer's form.  Rows that never arrive
// are blank.  *proven says the stream fills runs straight from the
// descriptor, as the last run read whole showed; it is false until then.
void read_and_pack(cups_raster_t *ras, RasterInput *in, bool *proven,
                   unsigned char *run, size_t run_rows, size_t bpl,
                   size_t height, unsigned char *bits) {
  const size_t row_bytes = (bpl + 7) / 8;
  for (size_t row = 0; row < height;) {
    const size_t n = std::min(run_rows, height - row);
    const size_t want = n * bpl;
    const bool fill = !*proven;
    if (fill) memset(run, 255, want);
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
      memset(run + in->filled, 255, want - in->filled);
    }
    PackRowsBlank(run, bpl, n, bits + row * row_bytes);
    row += n;
    if (!complete) {
      memset(bits + row * row_bytes, 0xFF, (height - row) * row_bytes);
      return;
    }
  }
}

// Writes all of data to the descriptor, going on after interruptions and
// waiting while a descriptor left non-blocking is full.  A printer
// connection that fails loses the rest of the page, as a failed buffered
// write would.
void write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, -1);
      continue;
    }
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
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

  PageBuffer job_buffer, run_buffer;
  cups_page_header2_t header;
  int page = 0, result = kPrintEnded;
  while (!JobCanceled() && cupsRasterReadHeader2(ras, &header)) {
    if (header.cupsHeight == 0 || header.cupsBytesPerLine == 0) break;
    ++page;
    fprintf(stderr, "PAGE: %d %u\n", page, header.NumCopies);

    // All sizes in 64 bits and checked: a header may describe a page far
    // larger than memory, which must fail the allocation, never wrap.
    const size_t bpl = header.cupsBytesPerLine;
    const size_t height = header.cupsHeight;
    const size_t row_bytes = (bpl + 7) / 8;
    size_t bitmap_size = 0, job_size = 0;
    const bool too_big = __builtin_mul_overflow(row_bytes, height, &bitmap_size) ||
                         __builtin_add_overflow(bitmap_size, kHeadRoom + kTailRoom, &job_size);
    const size_t run_rows = std::min(height, std::max<size_t>(1, kRunBytes / bpl));

    // The page's whole label job is put together in one buffer (set-up
    // lines, bitmap, PRINT line) and goes out in one write.  Both buffers are
    // had before anything of the page is written, so a failure never leaves
    // half a label job on the printer.
    char *job = too_big ? nullptr : reinterpret_cast<char *>(grow(&job_buffer, job_size));
    unsigned char *run = job ? grow(&run_buffer, run_rows * bpl) : nullptr;
    if (!run) {
      fputs("ERROR: Unable to allocate memory\n", stderr);
      result = kPrintFailed;
      break;
    }

    int head = FormatLabelSetup(doc, job, kHeadRoom);
    head += snprintf(job + head, kHeadRoom - size_t(head), "BITMAP %d,%d,%zu,%zu,1,",
                     doc->horizontal, doc->vertical, row_bytes, height);
    unsigned char *bits = reinterpret_cast<unsigned char *>(job + head);

    WriteLog("%s", kGray2BytesEnter);
    read_and_pack(ras, &input, &proven, run, run_rows, bpl, height, bits);
    WriteLog("%s", kGray2BytesExit);

    char *tail = job + head + bitmap_size;
    const int tail_len = snprintf(tail, kTailRoom, "\r\nPRINT 1,%u\r\n", header.NumCopies);

    // A job cancelled while its page was read sends nothing of that page;
    // once a page's write has begun, it goes out whole.
    if (JobCanceled()) break;
    fflush(stdout);
    write_all(fileno(stdout), job, size_t(head) + bitmap_size + size_t(tail_len));
  }

  free(job_buffer.data);
  free(run_buffer.data);
  cupsRasterClose(ras);
  if (result == kPrintEnded && JobCanceled()) result = kPrintCanceled;
  return result;
}
