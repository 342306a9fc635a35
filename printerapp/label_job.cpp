// Printing a job: raster pages (PWG and Apple raster, and the PNG and JPEG
// pages PAPPL makes) go row by row into the label writer, and each page's
// label job goes to the device in one write when the page ends; raw TSPL
// goes to the device as it is.
#include "driver.h"
#include "job_recovery.h"
#include "label_options.h"
#if LUMBREL_APP_DEVICES
#include "tavik_schemes.h"
#include "tspl_status.h"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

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
  Delivery delivery;
  // PAPPL repeats every page of a PNG or JPEG job once per copy while the
  // job's copies stay N; the printer makes the copies (PRINT 1,N) from the
  // first pass, and the repeats are not printed.
  bool repeatsCopies = false;
  unsigned passes = 0;
  bool skip = false;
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
// had bytes.  They complete any BITMAP of it (the dots they make are cleared
// by the next label's CLS), and what is left of them are empty lines.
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

bool send_fill(pappl_job_t *job, Delivery *d) {
  LabelMark mark;
  if (!ReadLabelMark(papplPrinterGetID(papplJobGetPrinter(job)), &mark) || !mark.open) return true;
  papplLogJob(job, PAPPL_LOGLEVEL_WARN,
              "The printer may hold part of a label of job %d: sending line ends first.", mark.job);
  static const std::string kLineEnds = [] {
    std::string s;
    for (int i = 0; i < 2048; ++i) s += "\r\n";
    return s;
  }();
  // Whole line ends, at least one more than the label's bytes.
  for (size_t left = (mark.bytes + 3) / 2 * 2; left > 0;) {
    const size_t n = left < kLineEnds.size() ? left : kLineEnds.size();
    if (!write_device(d, kLineEnds.data(), n)) return false;
    left -= n;
  }
  return all_taken(job, d);
}

// A sink that marks the label before it writes it.
struct MarkedDelivery {
  pappl_job_t *job;
  Delivery *delivery;
};

bool write_marked(void *context, const void *data, size_t size) {
  auto *m = static_cast<MarkedDelivery *>(context);
  mark_label(m->job, size);
  return write_device(m->delivery, data, size);
}

}  // namespace

bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
  auto state = std::make_unique<JobState>();
  state->settings = JobLabelSettings(papplJobGetPrinter(job), options);
  const char *format = papplJobGetFormat(job);
  state->repeatsCopies =
      format && (strcmp(format, "image/png") == 0 || strcmp(format, "image/jpeg") == 0);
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
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer.");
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
  state->skip = state->repeatsCopies && state->passes++ > 0;
  if (state->skip) return true;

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
  if (state && state->open && !state->skip) state->writer.AddRows(line, 1);
  return true;
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device,
             unsigned page) {
  (void)options;
  (void)device;
  JobState *state = state_of(job);
  if (!state) return false;
  if (state->skip || !state->open) return true;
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
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to write to the printer.");
    return false;
  }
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
    // The client's TSPL may hold BITMAPs: none of them is larger than the file.
    struct stat info;
    if (fstat(fd, &info) != 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unable to read print file: %s", strerror(errno));
      close(fd);
      return false;
    }
    mark_label(job, size_t(info.st_size));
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

}  // namespace lumbrelapp
