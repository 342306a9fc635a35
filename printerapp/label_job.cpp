// Printing a job: raster pages (PWG and Apple raster documents, read here
// from the spool folder, and the pages that image_filter.cpp makes of PNG and
// JPEG) go row by row into the label writer, and each page's label job goes
// to the device in one write when the page ends; raw TSPL goes to the device
// as it is.
#include "driver.h"
#include "job_recovery.h"
#include "label_options.h"
#include "label_pages.h"
#if LUMBREL_APP_DEVICES
#include "tavik_schemes.h"
#include "tspl_status.h"
#endif

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumbrelapp {

namespace {

// What a job handed to the device, against what the device took.  PAPPL
// buffers small writes and sends them when its buffer is full or flushed,
// and a write that fails then is not reported to anyone; its metrics count
// the bytes the device took, which after a flush must be all of them.
struct Delivery {
  pappl_device_t *device = nullptr;
  size_t base = 0;    // the device's count before the job
  size_t handed = 0;  // bytes handed to papplDeviceWrite and accepted by it
};

void begin_delivery(Delivery *d, pappl_device_t *device) {
  papplDeviceFlush(device);
  pappl_devmetrics_t metrics;
  papplDeviceGetMetrics(device, &metrics);
  d->device = device;
  d->base = metrics.write_bytes;
  d->handed = 0;
}

bool write_device(void *context, const void *data, size_t size) {
  auto *d = static_cast<Delivery *>(context);
  if (papplDeviceWrite(d->device, data, size) != static_cast<ssize_t>(size)) return false;
  d->handed += size;
  return true;
}

// Flushes the device; false (logged) when it did not take all it was handed.
bool all_taken(pappl_job_t *job, Delivery *d) {
  papplDeviceFlush(d->device);
  pappl_devmetrics_t metrics;
  papplDeviceGetMetrics(d->device, &metrics);
  const size_t taken = metrics.write_bytes - d->base;
  if (taken == d->handed) return true;
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer took %lu of the job's %lu bytes.", static_cast<unsigned long>(taken),
              static_cast<unsigned long>(d->handed));
  return false;
}

struct JobState {
  LabelWriter writer;
  LabelSettings settings;
  LabelLimits limits;  // the printer's largest page
  Delivery delivery;
  bool open = false;
  bool failed = false;  // a page did not reach the printer whole
};

JobState *state_of(pappl_job_t *job) { return static_cast<JobState *>(papplJobGetData(job)); }

// A network printer that hangs up in the middle of a job takes with it bytes
// that this system had already accepted from the job: the writes succeed, and
// the job would end as printed.  At the end of a job on a network printer the
// printer is asked its status (ESC ! ?), which it answers only once it has
// read everything before the question: an answer confirms the job; a
// connection that the printer closed or reset fails it.  A printer that does
// not answer at all within 10 s is taken to have the job, as before, and is
// not asked again until the application restarts, so that it costs those
// 10 s once.
constexpr int kAnswerWaitMs = 10000;

std::mutex g_silent_mutex;
std::set<int> g_silent_printers;  // printer ids

// The end of a job: everything handed over was taken, and a serial or
// parallel port has sent it all (its output queue drained within the port's
// time-out).
bool confirm_delivery(pappl_job_t *job, Delivery *d) {
  pappl_device_t *device = d->device;
  if (!all_taken(job, d)) return false;
  pappl_printer_t *printer = papplJobGetPrinter(job);
  const char *uri = papplPrinterGetDeviceURI(printer);
#if LUMBREL_APP_DEVICES
  const bool port = uri && (strncmp(uri, "serial:", 7) == 0 || strncmp(uri, "parallel:", 9) == 0);
  // (A network printer's connection too: what the system still holds unsent.)
  if ((port || (uri && strncmp(uri, "socket:", 7) == 0)) && !DrainPortOutput(device)) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer did not take the job's last bytes.");
    return false;
  }
  if (port) return true;
#endif
  if (!uri || strncmp(uri, "socket:", 7) != 0) return true;
  const int printer_id = papplPrinterGetID(printer);
  {
    std::lock_guard<std::mutex> lock(g_silent_mutex);
    if (g_silent_printers.count(printer_id)) return true;
  }
#if LUMBREL_APP_DEVICES
  unsigned char status = 0;
  const TsplAnswer answer = AskTsplStatus(device, kAnswerWaitMs, &status);
  if (answer == TsplAnswer::Answered) return true;
  const bool gone = answer == TsplAnswer::Failed;
#else
  const bool gone = false;  // (PAPPL's own socket device: not asked)
  return true;
#endif
  if (gone) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                "The printer closed the connection before it had the whole job.");
    return false;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_WARN,
              "The printer does not answer the status query: jobs end without its confirmation.");
  std::lock_guard<std::mutex> lock(g_silent_mutex);
  g_silent_printers.insert(printer_id);
  return true;
}

// Before a label's first byte goes out, the printer's mark names the job and
// the label's size; once the job has ended well, the mark says so.  A mark
// that is still open when the next job starts (that job failed, or the
// application was stopped hard) means that the printer may be inside a
// BITMAP that never got all its data, and would take the next job's bytes as
// the rest of it: the next job first sends as many line ends as the label
// had bytes, never more than the printer's largest bitmap needs.  They
// complete any BITMAP of it (the dots they make are cleared by the next
// label's CLS), and what is left of them are empty lines.
void mark_label(pappl_job_t *job, size_t bytes) {
  const int printer_id = papplPrinterGetID(papplJobGetPrinter(job));
  if (!WriteLabelMark(printer_id, LabelMark{papplJobGetID(job), bytes, true}))
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Unable to note the label in the spool folder: %s",
                strerror(errno));
}

void end_label_mark(pappl_job_t *job) {
  const int printer_id = papplPrinterGetID(papplJobGetPrinter(job));
  LabelMark mark;
  if (!ReadLabelMark(printer_id, &mark) || mark.job != papplJobGetID(job) || !mark.open) return;
  mark.open = false;
  if (!WriteLabelMark(printer_id, mark))
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Unable to note the job's end in the spool folder: %s",
                strerror(errno));
}

// The largest page of this printer: its widest and longest label at its
// finest resolution.
LabelLimits printer_limits(pappl_printer_t *printer) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  LabelLimits limits;
  limits.dpiX = limits.dpiY = 0;
  for (int i = 0; i < data.num_resolution; ++i) {
    limits.dpiX = std::max(limits.dpiX, unsigned(data.x_resolution[i]));
    limits.dpiY = std::max(limits.dpiY, unsigned(data.y_resolution[i]));
  }
  limits.maxWidth = limits.maxLength = 0;
  for (int i = 0; i < data.num_media; ++i) {
    if (const pwg_media_t *pwg = pwgMediaForPWG(data.media[i])) {
      limits.maxWidth = std::max(limits.maxWidth, long(pwg->width));
      limits.maxLength = std::max(limits.maxLength, long(pwg->length));
    }
  }
  return limits;
}

// The most bytes of bitmap data a BITMAP of this printer can wait for: its
// widest row times its longest label.  No label this program writes is
// larger; a raw TSPL job whose BITMAP asks for more leaves a printer that
// cannot hold it anyway.
size_t largest_bitmap(pappl_printer_t *printer) { return LargestBitmapBytes(printer_limits(printer)); }

// Line ends go out in pieces this small, each flushed, so that a cancel
// stops them within a fraction of a second even on a 9600-baud line.
constexpr size_t kFillPiece = 512;

bool send_fill(pappl_job_t *job, Delivery *d) {
  pappl_printer_t *printer = papplJobGetPrinter(job);
  const int printer_id = papplPrinterGetID(printer);
  LabelMark mark;
  const LabelMarkRead read = ReadLabelMarkState(printer_id, &mark);
  if (read == LabelMarkRead::kDamaged) {
    papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                "The printer's label mark in the spool folder is damaged; it is ignored.");
    return true;
  }
  if (read != LabelMarkRead::kValid || !mark.open || mark.bytes == 0) return true;
  const size_t bound = largest_bitmap(printer);
  size_t bytes = mark.bytes;
  if (bytes > bound) {
    papplLogJob(job, PAPPL_LOGLEVEL_WARN,
                "The label mark of job %d names %llu bytes, more than the printer's largest "
                "bitmap (%llu): line ends for that bitmap are sent.",
                mark.job, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(bound));
    bytes = bound;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_WARN,
              "The printer may hold part of a label of job %d: sending line ends first.", mark.job);
  static const std::string kLineEnds = [] {
    std::string s;
    for (size_t i = 0; i < kFillPiece / 2; ++i) s += "\r\n";
    return s;
  }();
  // Whole line ends, at least one more than the label's bytes.
  for (size_t left = (bytes + 3) / 2 * 2; left > 0;) {
    if (papplJobIsCanceled(job)) return false;
    const size_t n = left < kLineEnds.size() ? left : kLineEnds.size();
    if (!write_device(d, kLineEnds.data(), n)) return false;
    papplDeviceFlush(d->device);
    left -= n;
  }
  if (!all_taken(job, d)) return false;
  // The bitmap is complete: the mark says no byte is missing.  It stays open
  // and names its job still, whose end (not a good one) it must not change.
  mark.bytes = 0;
  if (!WriteLabelMark(printer_id, mark))
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Unable to note the line ends in the spool folder: %s",
                strerror(errno));
  return true;
}

// A sink that marks the label before it writes it.
struct MarkedDelivery {
  pappl_job_t *job;
  Delivery *delivery;
};

bool write_marked(void *context, const void *data, size_t size) {
  auto *m = static_cast<MarkedDelivery *>(context);
  mark_label(m->job, size);
  PreviewAppend(m->job, data, size);
  return write_device(m->delivery, data, size);
}

}  // namespace

bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  auto state = std::make_unique<JobState>();
  state->settings = JobLabelSettings(papplJobGetPrinter(job), options);
  state->limits = printer_limits(papplJobGetPrinter(job));
  papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
              "Label %dx%d mm, tracking %d, gap %d, mode %d, offset %d, speed %d, density %d, "
              "dither %d, transfer %d",
              state->settings.widthMm, state->settings.heightMm, state->settings.tracking,
              state->settings.gapHeight, state->settings.labelMode, state->settings.stopOffset,
              state->settings.speed, state->settings.density, state->settings.dither,
              state->settings.transfer);
  begin_delivery(&state->delivery, device);
#if LUMBREL_APP_DEVICES
  SetDeviceJob(device, job);  // a cancel ends a write the printer takes nothing of
#endif
  if (!send_fill(job, &state->delivery)) {
    if (!papplJobIsCanceled(job)) papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer.");
#if LUMBREL_APP_DEVICES
    SetDeviceJob(device, nullptr);  // no EndJob follows a start that failed
#endif
    return false;
  }
  papplJobSetData(job, state.release());
  return true;
}

bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
               unsigned page) {
  (void)device;
  (void)page;
  JobState *state = state_of(job);
  if (!state) return false;

  const cups_page_header2_t &h = options->header;
  PageFormat f;
  if (h.cupsBitsPerPixel == 8)
    f.format = h.cupsColorSpace == CUPS_CSPACE_K ? PixelFormat::Gray8BlackHigh : PixelFormat::Gray8;
  else if (h.cupsBitsPerPixel == 1)
    f.format = h.cupsColorSpace == CUPS_CSPACE_K ? PixelFormat::Bits1BlackHigh : PixelFormat::Bits1;
  else {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot print %u-bit raster.", h.cupsBitsPerPixel);
    return false;
  }
  f.bytesPerLine = h.cupsBytesPerLine;
  f.width = h.cupsWidth;
  f.height = h.cupsHeight;
  f.copies = options->copies > 0 ? unsigned(options->copies) : 1;
  if (!PageWithinLength(state->limits, f) || !PageWithinWidth(state->limits, f)) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page of %ux%u pixels is larger than the largest label.",
                h.cupsWidth, h.cupsHeight);
    return false;
  }
  state->open = state->writer.BeginPage(state->settings, f);
  if (!state->open) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Page of %ux%u pixels is too large for memory.",
                h.cupsWidth, h.cupsHeight);
    return false;
  }
  return true;
}

bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line) {
  (void)options;
  (void)device;
  (void)y;
  JobState *state = state_of(job);
  if (state && state->open) state->writer.AddRows(line, 1);
  return true;
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
             unsigned page) {
  (void)options;
  (void)device;
  JobState *state = state_of(job);
  if (!state) return false;
  if (!state->open) return true;
  state->open = false;
  // A job cancelled while its page was made sends nothing of that page; a
  // page that has begun to go out goes out whole, so the printer never waits
  // for the rest of a BITMAP.
  if (papplJobIsCanceled(job)) {
    state->writer.AbandonPage();
    return true;
  }
  MarkedDelivery marked{job, &state->delivery};
  if (!state->writer.EndPage(LabelSink{write_marked, &marked}) ||
      !all_taken(job, &state->delivery)) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write page %u to the printer.", page);
    state->failed = true;
    return false;
  }
  return true;
}

bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  (void)options;
  (void)device;
  std::unique_ptr<JobState> state(state_of(job));
  papplJobSetData(job, nullptr);
#if LUMBREL_APP_DEVICES
  struct Untie {
    pappl_device_t *device;
    ~Untie() { SetDeviceJob(device, nullptr); }
  } untie{device};
#endif
  // (PAPPL ends the job here also after a page that failed.)
  if (!state || state->failed) return false;
  if (!papplJobIsCanceled(job) && !confirm_delivery(job, &state->delivery)) return false;
  end_label_mark(job);
  return true;
}

bool PrintRawFile(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  const char *filename = papplJobGetFilename(job);
  const int copies = options->copies > 0 ? options->copies : 1;
  PreviewCopyFile(job, filename);
  Delivery delivery;
  begin_delivery(&delivery, device);
#if LUMBREL_APP_DEVICES
  // A cancel ends a write the printer takes nothing of.
  SetDeviceJob(device, job);
  struct Untie {
    pappl_device_t *device;
    ~Untie() { SetDeviceJob(device, nullptr); }
  } untie{device};
#endif
  if (!send_fill(job, &delivery)) {
    if (!papplJobIsCanceled(job)) papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer.");
    return false;
  }
  const size_t bound = largest_bitmap(papplJobGetPrinter(job));
  for (int copy = 0; copy < copies && !papplJobIsCanceled(job); ++copy) {
    // Each copy goes out whole: TSPL from a client may hold BITMAP data, and
    // a cancel takes effect between copies.
    const int fd = open(filename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to open print file: %s", strerror(errno));
      return false;
    }
    char buffer[65536];
    ssize_t n;
    bool ok = true;
    // The client's TSPL may hold BITMAPs: none of them is larger than the
    // file, nor than the printer's largest.
    struct stat info;
    if (fstat(fd, &info) != 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to read print file: %s", strerror(errno));
      close(fd);
      return false;
    }
    mark_label(job, std::min(size_t(info.st_size), bound));
    while (ok && (n = read(fd, buffer, sizeof buffer)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to read print file: %s", strerror(errno));
        ok = false;
        break;
      }
      if (!write_device(&delivery, buffer, size_t(n))) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer.");
        ok = false;
      }
    }
    close(fd);
    if (!ok) return false;
    if (!all_taken(job, &delivery)) return false;
  }
  if (!papplJobIsCanceled(job) && !confirm_delivery(job, &delivery)) return false;
  end_label_mark(job);
  return true;
}

namespace {

// A document that cannot be printed as it is: the reason in the log (one
// line) and in the job's state message.
void document_error(pappl_job_t *job, const char *format, ...) __attribute__((format(printf, 2, 3)));
void document_error(pappl_job_t *job, const char *format, ...) {
  char reason[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(reason, sizeof reason, format, ap);
  va_end(ap);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason);
  papplJobSetMessage(job, "%s", reason);
  papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
}

const char *color_space_name(unsigned space) {
  switch (space) {
    case CUPS_CSPACE_W: return "grey";
    case CUPS_CSPACE_SW: return "sgray";
    case CUPS_CSPACE_K: return "black";
    case CUPS_CSPACE_RGB: return "RGB";
    case CUPS_CSPACE_SRGB: return "sRGB";
    case CUPS_CSPACE_ADOBERGB: return "Adobe RGB";
    case CUPS_CSPACE_CMYK: return "CMYK";
    default: return "colour";
  }
}

// How a client's raster page goes into the label writer, from its header;
// false (with the reason in why) for a page this printer cannot print.
// 16-bit grey is taken to 8 bits (sixteen_bit) before the writer sees it.
bool raster_page_format(const cups_page_header2_t &h, PageFormat *f, bool *sixteen_bit, char *why,
                        size_t why_size) {
  *sixteen_bit = false;
  const unsigned space = h.cupsColorSpace;
  const bool grey = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW || space == CUPS_CSPACE_K;
  if (!grey || h.cupsBitsPerPixel != h.cupsBitsPerColor || h.cupsNumColors > 1) {
    snprintf(why, why_size, "is %s raster of %u bits a pixel; this printer prints grey only",
             color_space_name(space), h.cupsBitsPerPixel);
    return false;
  }
  const bool black_high = space == CUPS_CSPACE_K;
  switch (h.cupsBitsPerColor) {
    case 1:
      f->format = black_high ? PixelFormat::Bits1BlackHigh : PixelFormat::Bits1;
      break;
    case 8:
      f->format = black_high ? PixelFormat::Gray8BlackHigh : PixelFormat::Gray8;
      break;
    case 16:
      f->format = black_high ? PixelFormat::Gray8BlackHigh : PixelFormat::Gray8;
      *sixteen_bit = true;
      break;
    default:
      snprintf(why, why_size, "has %u bits a pixel; this printer takes 1, 8 or 16", h.cupsBitsPerColor);
      return false;
  }
  if (h.cupsWidth == 0 || h.cupsHeight == 0 ||
      uint64_t(h.cupsBytesPerLine) != (uint64_t(h.cupsWidth) * h.cupsBitsPerPixel + 7) / 8) {
    snprintf(why, why_size, "has a broken header (%ux%u pixels, %u bytes a row)", h.cupsWidth,
             h.cupsHeight, h.cupsBytesPerLine);
    return false;
  }
  f->width = h.cupsWidth;
  f->height = h.cupsHeight;
  f->bytesPerLine = *sixteen_bit ? h.cupsWidth : h.cupsBytesPerLine;
  return true;
}

}  // namespace

bool PrintRasterFile(pappl_job_t *job, pappl_device_t *device, void *data) {
  (void)data;
  const char *filename = papplJobGetFilename(job);
  const int fd = filename ? open(filename, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    document_error(job, "Unable to open the document: %s", strerror(errno));
    return false;
  }
  cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t header;
  if (!ras || !cupsRasterReadHeader2(ras, &header)) {
    document_error(job, "The document is not PWG or Apple raster, or holds no page.");
    if (ras) cupsRasterClose(ras);
    close(fd);
    return false;
  }
  const unsigned header_pages = header.cupsInteger[CUPS_RASTER_PWG_TotalPageCount];
  if (header_pages > 0) papplJobSetImpressions(job, int(header_pages));
  pappl_pr_options_t *options = papplJobCreatePrintOptions(job, header_pages, false);
  if (!options || !StartJob(job, options, device)) {
    papplJobDeletePrintOptions(options);
    cupsRasterClose(ras);
    close(fd);
    return false;
  }
  JobState *state = state_of(job);
  const unsigned copies = options->copies > 0 ? unsigned(options->copies) : 1;
  pappl_printer_t *printer = papplJobGetPrinter(job);
  std::vector<unsigned char> rows, wide;
  unsigned page = 0;
  bool document_ok = true;
  do {
    if (papplJobIsCanceled(job)) break;
    ++page;
    PageFormat f;
    bool sixteen_bit = false;
    char why[256];
    if (!raster_page_format(header, &f, &sixteen_bit, why, sizeof why)) {
      document_error(job, "Page %u %s.", page, why);
      document_ok = false;
      break;
    }
    f.copies = copies;
    if (!PageWithinLength(state->limits, f) || !PageWithinWidth(state->limits, f)) {
      document_error(job,
                     "Page %u of %ux%u pixels is larger than the largest label of this printer "
                     "(%ld x %ld mm, %zu x %zu dots).",
                     page, header.cupsWidth, header.cupsHeight, state->limits.maxWidth / 100,
                     state->limits.maxLength / 100, LimitColumns(state->limits),
                     LimitRows(state->limits));
      document_ok = false;
      break;
    }
    if (!state->writer.BeginPage(state->settings, f)) {
      document_error(job, "Page %u of %ux%u pixels is too large for memory.", page,
                     header.cupsWidth, header.cupsHeight);
      document_ok = false;
      break;
    }
    papplSystemAddEvent(papplPrinterGetSystem(printer), printer, job, PAPPL_EVENT_JOB_PROGRESS, nullptr);
    // Rows are read in runs and converted in place.
    const size_t in_bytes = header.cupsBytesPerLine;
    const size_t run = LabelWriter::RowsPerRun(f.bytesPerLine);
    rows.resize(run * f.bytesPerLine);
    if (sixteen_bit) wide.resize(in_bytes);
    size_t y = 0;
    while (y < header.cupsHeight && !papplJobIsCanceled(job)) {
      const size_t n = header.cupsHeight - y < run ? header.cupsHeight - y : run;
      size_t got = 0;
      for (; got < n; ++got) {
        unsigned char *row = rows.data() + got * f.bytesPerLine;
        if (!sixteen_bit) {
          if (cupsRasterReadPixels(ras, row, unsigned(in_bytes)) != in_bytes) break;
          continue;
        }
        // 16-bit samples come in the machine's byte order: the high byte
        // of each is kept.
        if (cupsRasterReadPixels(ras, wide.data(), unsigned(in_bytes)) != in_bytes) break;
        const uint16_t *samples = reinterpret_cast<const uint16_t *>(wide.data());
        for (size_t x = 0; x < f.width; ++x) row[x] = static_cast<unsigned char>(samples[x] >> 8);
      }
      state->writer.AddRowsInPlace(rows.data(), got);
      y += got;
      if (got < n) break;
    }
    if (papplJobIsCanceled(job)) {
      state->writer.AbandonPage();
      break;
    }
    if (y < header.cupsHeight) {
      // Nothing of the page has gone out: the printer gets no part of it.
      state->writer.AbandonPage();
      document_error(job, "The document ends in page %u, after %zu of its %u rows.", page, y,
                     header.cupsHeight);
      document_ok = false;
      break;
    }
    MarkedDelivery marked{job, &state->delivery};
    if (!state->writer.EndPage(LabelSink{write_marked, &marked}) ||
        !all_taken(job, &state->delivery)) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write page %u to the printer.", page);
      state->failed = true;
      break;
    }
    papplJobSetImpressionsCompleted(job, 1);
  } while (cupsRasterReadHeader2(ras, &header));
  // A document whose headers say how many pages it has, and that ends (or
  // whose next header is broken) before the last of them.
  if (document_ok && !state->failed && !papplJobIsCanceled(job) && header_pages > page) {
    document_error(job, "The document ends after page %u of its %u.", page, header_pages);
    document_ok = false;
  }
  if (document_ok && !state->failed && header_pages == 0) papplJobSetImpressions(job, int(page));
  // True when all that went out reached the printer (the label mark closed,
  // the device untied from the job, as for every other document).
  const bool delivered = EndJob(job, options, device);
  papplJobDeletePrintOptions(options);
  cupsRasterClose(ras);
  close(fd);
  return delivered && document_ok;
}

}  // namespace lumbrelapp
