// The label conversion shared by the CUPS filter and the printer
// application: a label's settings and rows of grey pixels in, one complete
// TSPL label job (set-up lines, bitmap, PRINT line) out through a sink.  It
// knows nothing of where the rows come from or where the bytes go, and it
// needs no C++ runtime (no exceptions, no operator new, no virtual calls),
// so that the filter, which starts once per job, links none.
#pragma once

#include <cstddef>
#include <cstdint>

// How the printer finds the next label.  Any other value counts as a gap.
enum MediaTrackingMode : int16_t {
  kTrackGap = 0,         // labels with a gap between them: GAP
  kTrackBlackMark = 1,   // a black mark on the back: BLINE
  kTrackContinuous = 2,  // continuous medium: GAP 0,0
};

// What happens to a label once it is printed.  Any other value tears.
enum LabelModeKind : int16_t {
  kModeTear = 0,    // torn off by hand
  kModePeel = 1,    // peeled off its liner
  kModeCut = 2,     // cut after every label, each copy too
  kModeCutEnd = 3,  // cut once after the labels of a PRINT command
};

// How grey pixels become dots: a fixed threshold (160 prints, 161 does
// not), an 8 x 8 ordered matrix, or error diffusion.
enum LabelDither : int16_t { kDitherNone = 0, kDitherOrdered = 1, kDitherDiffusion = 2 };
// How a page's bitmap goes to the printer: one BITMAP of the whole page, or
// one BITMAP per run of rows that hold a dot (white rows are left out; CLS
// has cleared the label already).
enum LabelTransfer : int16_t { kTransferFull = 0, kTransferBands = 1 };

// A label's settings, as the printer's commands take them.
struct LabelSettings {
  int widthMm = 60;        // SIZE width
  int heightMm = 40;       // SIZE height
  int speed = 4;           // SPEED
  int density = 7;         // DENSITY
  int tracking = kTrackGap;
  int gapHeight = 120;     // gap or black-mark height, thousandths of an inch
  int labelMode = kModeTear;
  int direction = 0;       // first DIRECTION value: 0, or 1 for reversed
  int stopOffset = 0;      // OFFSET: extra feed, thousandths of an inch
  int x = 0;               // bitmap position, printer dots
  int y = 0;
  int dither = kDitherNone;
  int transfer = kTransferFull;
  int dpi = 203;           // the printer's resolution, dots per inch (203 or 300)
};

// A length in hundredths of a millimetre in dots at dpi, rounded: what
// positions on the label (offsets) are at the printer's resolution.  The
// label's size (SIZE, in mm) and the gap or mark height (in inches) are
// written in lengths, which the printer turns into its own dots; the
// bitmap's width is that of the page, made at the same resolution.
int LabelDots(int hundredthsOfMm, int dpi = 203);

// The set-up lines that open every label job, SIZE to CLS, written to out
// (size bytes, of which 256 are always enough for values of 16 bits);
// returns their length as snprintf does.
int FormatLabelSetup(const LabelSettings &settings, char *out, size_t size);

// Where a label job's bytes go.  write returns false when the bytes could
// not all be delivered (the printer's connection failed); the writer then
// stops and reports it.
struct LabelSink {
  bool (*write)(void *context, const void *data, size_t size);
  void *context;
};

// What a page's pixels are: 8-bit grey or 1-bit, each with white as the high
// value (0 = black) or black as the high value.
enum class PixelFormat { Gray8, Gray8BlackHigh, Bits1, Bits1BlackHigh };

struct PageFormat {
  PixelFormat format = PixelFormat::Gray8;
  size_t bytesPerLine = 0;  // bytes of one input row
  size_t width = 0;         // pixels across; 0 = every bit or byte of the row
  size_t height = 0;        // rows
  unsigned copies = 1;      // the PRINT line's count
};

// The largest page a printer takes: its widest and its longest label
// (hundredths of a millimetre) at its resolution, one printer dot a pixel.
// A page larger than that, with a millimetre's room each way for the
// rounding of the programs that make pages, is no label of this printer
// (a page header may declare any size): it is refused before any memory is
// taken for it.
struct LabelLimits {
  long maxWidth = 10400;   // hundredths of a millimetre
  long maxLength = 99900;
  unsigned dpiX = 203;
  unsigned dpiY = 203;
};
// The most dots across and rows down a page may have.
size_t LimitColumns(const LabelLimits &limits);
size_t LimitRows(const LabelLimits &limits);
// Whether the page is no longer than the longest label; whether it is no
// wider than the widest (pixels across: width, or for 8-bit rows
// bytesPerLine when width is 0).
bool PageWithinLength(const LabelLimits &limits, const PageFormat &page);
bool PageWithinWidth(const LabelLimits &limits, const PageFormat &page);
// The bitmap bytes of the largest page within the limits: what a BITMAP of
// this printer can wait for at most.
size_t LargestBitmapBytes(const LabelLimits &limits);

// Turns the pages of a job into label jobs.  Memory is kept from page to
// page and grown when a page needs more.  Not copyable.
class LabelWriter {
 public:
  LabelWriter() = default;
  ~LabelWriter();
  LabelWriter(const LabelWriter &) = delete;
  LabelWriter &operator=(const LabelWriter &) = delete;

  // Readies a page: every buffer the page needs is had here, so that a
  // failure never leaves half a label job on the printer.  False when the
  // page is too large for memory (or has no rows or columns).
  bool BeginPage(const LabelSettings &settings, const PageFormat &page);
  // Converts the page's next n rows, bytesPerLine bytes each, back to back.
  // Rows past the page's height are ignored.
  void AddRows(const unsigned char *rows, size_t n);
  // The same, for rows the caller no longer needs: black-high rows are
  // turned around in place instead of in a copy.
  void AddRowsInPlace(unsigned char *rows, size_t n);
  // Rows added so far.
  size_t RowsAdded() const { return row_; }
  // Writes the page's whole label job in one piece; rows never added print
  // blank.  False when the sink failed.
  bool EndPage(const LabelSink &sink);
  // Forgets the page without writing anything.
  void AbandonPage() { open_ = false; }

  // How many rows AddRows converts at a time at most; callers that read
  // their rows in runs may use it as the run's size.
  static size_t RowsPerRun(size_t bytesPerLine);

 private:
  struct Buffer {
    unsigned char *data = nullptr;
    size_t size = 0;
  };
  static unsigned char *Grow(Buffer *b, size_t size);
  void Convert(const unsigned char *rows, size_t n, unsigned char *bits);

  Buffer job_, errors_, bands_, scratch_;
  LabelSettings settings_;
  PageFormat page_;
  size_t rowBytes_ = 0, bitmapSize_ = 0, head_ = 0, setupLen_ = 0, row_ = 0;
  bool open_ = false;
};

// ---- packing kernels --------------------------------------------------------
// Sets a bit in bits (which must be zero-filled) for every grey pixel of 160
// or less; count is the number of output bytes (8 grey pixels each).  The
// reference per-pixel loop and the fastest kernel this build has give the
// same bits.
void Gray2BytesScalar(const unsigned char *gray, unsigned char *bits, size_t count);
void Gray2BytesFast(const unsigned char *gray, unsigned char *bits, size_t count);
// The reference loop in the printer's form: stores every output byte with a
// 0 bit for a dot and a 1 bit for blank, whatever bits held before.
void Gray2BytesScalarBlank(const unsigned char *gray, unsigned char *bits, size_t count);

// Packs rows of bytesPerLine grey pixels, stored back to back, into bitmap
// rows of (bytesPerLine + 7) / 8 bytes in the printer's form (0 = dot), the
// pixels that pad a row to whole bytes blank; bits need not be cleared.
void PackRowsBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                   unsigned char *bits);

// Every packing kernel this build has that this processor runs, written to
// list (room for kMaxGray2BytesKernels), the reference first and the fastest
// last (the one Gray2BytesFast and PackRowsBlank use); returns how many there
// are.  fn sets dot bits as Gray2BytesScalar does; blank stores the printer's
// form as Gray2BytesScalarBlank does.
struct Gray2BytesKernel {
  using Fn = void (*)(const unsigned char *gray, unsigned char *bits, size_t count);
  const char *name;
  Fn fn;
  Fn blank;
};
constexpr size_t kMaxGray2BytesKernels = 4;
size_t Gray2BytesKernels(Gray2BytesKernel *list);

// ---- dithering ----------------------------------------------------------------
// Both pack rows of bytesPerLine grey pixels (255 white), stored back to
// back, into bitmap rows of (bytesPerLine + 7) / 8 bytes in the printer's
// form (0 = dot), the pixels that pad a row to whole bytes blank.

// The 8 x 8 ordered matrix: pixel (x, y) is a dot when its grey is below
// kOrderedMatrix[y % 8][x % 8] * 4 + 2, so a uniform grey g prints about
// (256 - g) / 256 of its dots.  firstRow is the page row of the first row
// given, which places the matrix.
extern const unsigned char kOrderedMatrix[8][8];
void PackRowsOrderedBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                          size_t firstRow, unsigned char *bits);
// The reference per-pixel loop of the same.
void PackRowsOrderedScalar(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                           size_t firstRow, unsigned char *bits);
// The row kernels behind PackRowsOrderedBlank that this processor runs:
// their names into names (room for kMaxOrderedKernels), the fastest (the
// one PackRowsOrderedBlank uses) last; returns how many there are.  With
// PackRowsOrderedWith any of them packs as PackRowsOrderedBlank does.
constexpr size_t kMaxOrderedKernels = 3;
size_t OrderedKernelNames(const char **names);
void PackRowsOrderedWith(size_t kernel, const unsigned char *gray, size_t bytesPerLine,
                         size_t rows, size_t firstRow, unsigned char *bits);

// Error diffusion (Floyd and Steinberg's weights, left to right): each
// pixel's error between its grey and the dot or blank it got goes 7/16 to
// the next pixel, 3/16, 5/16 and 1/16 to the three below.  errors carries
// the errors from one row to the next: DiffusionErrorCount(bytesPerLine)
// ints, zero-filled at the start of a page, passed to every call for the
// page's rows in order.
size_t DiffusionErrorCount(size_t bytesPerLine);
void PackRowsDiffusedBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                           int *errors, unsigned char *bits);
