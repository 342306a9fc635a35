// Lumbrel: a CUPS raster filter that turns grey raster pages into TSPL label
// jobs.  One process per job: main() settles the label settings once, then
// the page loop writes one complete TSPL job per raster page to stdout.
#pragma once

#include <cups/cups.h>
#include <cups/file.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Job settings, settled once before the first page.  Every field is 16 bits
// wide; a value that does not fit one (or a label size that is not
// positive) is refused with a WARNING: line and the field keeps its value.
struct LabelDoc {
  int16_t pageWidth;      // label width, mm
  int16_t pageHeight;     // label height, mm
  int16_t speed;          // SPEED value
  int16_t darkness;       // DENSITY value
  int16_t mediaTracking;  // kTrackGap, kTrackBlackMark or kTrackContinuous
  int16_t horizontal;     // x of the page bitmap, printer dots
  int16_t vertical;       // y of the page bitmap, printer dots
  int16_t labelMode;      // kModeTear, kModePeel, kModeCut or kModeCutEnd
  int16_t direction;      // first DIRECTION value: 0, or 1 for reversed
  int16_t gapHeight;      // gap or black-mark height, thousandths of an inch
  int16_t stopOffset;     // extra feed after each label, thousandths of an inch
  int16_t dither;         // LabelDither: how grey becomes dots
  int16_t transfer;       // LabelTransfer: how the bitmap is sent
};

// How the printer finds the next label.  Any other value counts as a gap.
enum MediaTrackingMode : int16_t {
  kTrackGap = 0,         // labels with a gap between them: GAP
  kTrackBlackMark = 1,   // a black mark on the back: BLINE
  kTrackContinuous = 2,  // continuous medium: GAP 0,0
};

// What happens to a label once it is printed.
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

struct PageSizeEntry {
  const char *name;  // PPD page-size keyword, "w<points>h<points>"
  int32_t width;     // nominal label width, mm
  int32_t height;    // nominal label height, mm
};

constexpr size_t kPageListSize = 58;
extern const PageSizeEntry g_page_list[kPageListSize];

// ---- diagnostic log -------------------------------------------------------
extern FILE *pLogFile;  // null while the log is not open
void InitLog();
void CloseLog();
// One line: local time stamp, the formatted message, CR LF; flushed.
// Returns the length of the message part, or -1 when the log is not open.
int WriteLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- settings ---------------------------------------------------------------
// Defaults, then the PPD named by $PPD, then the job options (first of each
// name wins).  argv is the filter's argument vector; it is not consulted.
void set_pstops_options(LabelDoc *doc, char **argv, int num_options,
                        cups_option_t *options);
// Applies the attributes of the PPD named by $PPD to doc.
void set_pstops_with_ppd(LabelDoc *doc);

// The Dither and Transfer settings, settled as the others are: built-in
// defaults (None, Full), the PPD's DefaultDither and DefaultTransfer, then
// the first job option of each name.  A keyword the filter does not know
// leaves the setting as it was.
void SetImageDefaults(LabelDoc *doc);
void ApplyDitherKeyword(int16_t *dither, const char *value);
void ApplyTransferKeyword(int16_t *transfer, const char *value);
void ApplyJobImageOptions(LabelDoc *doc, int num_options, cups_option_t *options);
// ---- job cancel -------------------------------------------------------------
// From now on a SIGTERM (CUPS cancelling or holding the job) only marks the
// job as cancelled; the page loop then ends after the page it is writing.
void CatchCancel();
// True once the job has been cancelled.
bool JobCanceled();
// A descriptor that is readable once the job has been cancelled, for waits
// on input to include; -1 while cancels are not caught.
int CancelDescriptor();

// ---- page loop ---------------------------------------------------------------
// The set-up lines that open every page's label job, SIZE to CLS, written to
// out (size bytes, of which 256 are always enough); returns their length.
int FormatLabelSetup(const LabelDoc *doc, char *out, size_t size);

// Results of print_bitmap.
constexpr int kPrintEnded = 0;     // the stream ended; every page in it went out
constexpr int kPrintCanceled = 1;  // cancelled: the pages before went out whole
constexpr int kPrintFailed = -1;   // an ERROR: line on stderr says what failed

// Reads every raster page of file and writes one TSPL job per page to stdout.
int print_bitmap(LabelDoc *doc, cups_file_t *file);

// Sets a bit in bits (which must be zero-filled) for every grey pixel of 160
// or less; pixel rows are rowBytes * 8 wide, most significant bit leftmost.
void Gray2Bytes(const unsigned char *gray, unsigned char *bits, size_t rowBytes,
                size_t rows);

// The packing kernels behind Gray2Bytes, without logging: the reference
// per-pixel loop and the fastest one this build has.  Both give the same bits.
// count is the number of output bytes (8 grey pixels each).
void Gray2BytesScalar(const unsigned char *gray, unsigned char *bits,
                      size_t count);
void Gray2BytesFast(const unsigned char *gray, unsigned char *bits,
                    size_t count);
// The reference loop in the printer's form: stores every output byte with a
// 0 bit for a dot and a 1 bit for blank, whatever bits held before.
void Gray2BytesScalarBlank(const unsigned char *gray, unsigned char *bits,
                           size_t count);

// Packs rows of bytesPerLine grey pixels, stored back to back, into bitmap
// rows of (bytesPerLine + 7) / 8 bytes in the printer's form (0 = dot), the
// pixels that pad a row to whole bytes blank; bits need not be cleared.
void PackRowsBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                   unsigned char *bits);

// Every packing kernel this build has that this processor runs, written to
// list (room for kMaxGray2BytesKernels), the reference first and the fastest
// last (the one Gray2BytesFast and PackRowsBlank use); returns how many there
// are.  fn sets dot bits as Gray2Bytes does; blank stores the printer's form
// as Gray2BytesScalarBlank does.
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
