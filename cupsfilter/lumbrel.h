// Lumbrel: a CUPS raster filter that turns grey raster pages into TSPL label
// jobs.  One process per job: main() settles the label settings once, then
// the page loop writes one complete TSPL job per raster page to stdout.
#pragma once

#include "label_core.h"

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
// The largest label the queue's PPD allows (its MaxMediaWidth and
// MaxMediaHeight), into limits' maxWidth and maxLength; left as they are
// without a PPD.
void PpdLabelLimits(LabelLimits *limits);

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
// The label writer's settings from the job's.
inline LabelSettings LabelSettingsOf(const LabelDoc *doc) {
  LabelSettings s;
  s.widthMm = doc->pageWidth;
  s.heightMm = doc->pageHeight;
  s.speed = doc->speed;
  s.density = doc->darkness;
  s.tracking = doc->mediaTracking;
  s.gapHeight = doc->gapHeight;
  s.labelMode = doc->labelMode;
  s.direction = doc->direction;
  s.stopOffset = doc->stopOffset;
  s.x = doc->horizontal;
  s.y = doc->vertical;
  s.dither = doc->dither;
  s.transfer = doc->transfer;
  return s;
}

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

// The packing kernels, dithering and the label writer are the shared
// conversion's (label_core.h).
