// PWG and Apple raster documents are spooled as every other document.
//
// PAPPL 1.3.1: _papplJobCopyDocumentData() prints a PWG or Apple raster
// document in the client's thread while it arrives, or answers
// server-error-busy (and aborts the new job) when it sees another job
// printing.  That path passes by the job threads: a raster job starts
// beside the printer's job thread (job_thread_guard.cpp never sees it), so
// that two jobs write into one device at once, labels come out of the order
// they were sent in, and a streamed job and a job thread meet in PAPPL's
// start and end of a job, where under load the whole server stops answering.
//
// This program's own _papplJobCopyDocumentData() stands before PAPPL's (PAPPL
// calls it through its symbol table, from Print-Job and Send-Document): a
// raster document is written to the spool folder and the job submitted as
// PAPPL does for the other formats, so that the job waits its turn and is
// printed in the printer's job thread by the raster filter of label_job.cpp.
// Every other format goes to PAPPL's own function.
#include "driver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// PAPPL 1.3.1's own functions that this file uses (exported by the library,
// not declared in its public headers).
extern "C" {
void _papplJobSubmitFile(pappl_job_t *job, const char *filename);
void _papplClientFlushDocumentData(pappl_client_t *client);
void _papplJobSetState(pappl_job_t *job, ipp_jstate_t state);
const char *_papplJobReasonString(pappl_jreason_t reason);
}

namespace {

using CopyFn = void (*)(pappl_client_t *, pappl_job_t *);

bool is_raster(const char *format) {
  return format && (strcmp(format, "image/pwg-raster") == 0 || strcmp(format, "image/urf") == 0);
}

// The document's bytes into fd; false (with errno) when the client's data
// failed (read_failed) or the file could not be written.
bool receive(http_t *http, int fd, size_t *total, bool *read_failed) {
  char buffer[65536];
  ssize_t n;
  *read_failed = false;
  while ((n = httpRead2(http, buffer, sizeof buffer)) > 0) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(fd, buffer + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      done += w;
    }
    *total += size_t(n);
  }
  if (n < 0) {
    *read_failed = true;
    return false;
  }
  return true;
}

// The job attributes of a Print-Job or Send-Document answer.  (PAPPL's own
// copy needs the job's lock, which is not PAPPL's to lend: these are read
// with its public calls.)
void answer_job(pappl_client_t *client, pappl_job_t *job) {
  ipp_t *response = papplClientGetResponse(client);
  const ipp_jstate_t state = papplJobGetState(job);
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", papplJobGetID(job));
  if (ipp_attribute_t *uri = papplJobGetAttribute(job, "job-uri"))
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, ippGetString(uri, 0, nullptr));
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", int(state));
  static const char *const kMessages[] = {"Job pending.",  "Job held.",     "Job printing.",
                                          "Job stopped.",  "Job canceled.", "Job aborted.",
                                          "Job completed."};
  const int index = int(state) - int(IPP_JSTATE_PENDING);
  ippAddString(response, IPP_TAG_JOB, IPP_CONST_TAG(IPP_TAG_TEXT), "job-state-message", nullptr,
               index >= 0 && index < 7 ? kMessages[index] : "Job pending.");
  const pappl_jreason_t reasons = papplJobGetReasons(job);
  const char *values[32];
  int count = 0;
  for (pappl_jreason_t bit = PAPPL_JREASON_ABORTED_BY_SYSTEM;
       bit && bit <= PAPPL_JREASON_WARNINGS_DETECTED && count < 32; bit *= 2) {
    if (reasons & bit) values[count++] = _papplJobReasonString(bit);
  }
  if (count == 0) values[count++] = "none";
  ippAddStrings(response, IPP_TAG_JOB, IPP_CONST_TAG(IPP_TAG_KEYWORD), "job-state-reasons", count,
                nullptr, values);
}

// A job whose document could not be taken: aborted, with the reason, as
// PAPPL ends such a job.
void abort_job(pappl_client_t *client, pappl_job_t *job, ipp_status_t status, const char *reason) {
  _papplClientFlushDocumentData(client);
  papplClientRespondIPP(client, status, "%s", reason);
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", reason);
  papplJobSetMessage(job, "%s", reason);
  // (A held job without a thread is ended at once: out of the printer's
  // active jobs.)
  papplJobCancel(job);
  _papplJobSetState(job, IPP_JSTATE_ABORTED);
}

void spool_raster(pappl_client_t *client, pappl_job_t *job) {
  char filename[1024];
  const int fd = papplJobOpenFile(job, filename, sizeof filename, nullptr, nullptr, "w");
  if (fd < 0) {
    char reason[1100];
    snprintf(reason, sizeof reason, "Unable to create print file: %s", strerror(errno));
    abort_job(client, job, IPP_STATUS_ERROR_INTERNAL, reason);
    return;
  }
  size_t total = 0;
  bool read_failed = false;
  const bool received = receive(papplClientGetHTTP(client), fd, &total, &read_failed);
  const int error = errno;
  if (close(fd) != 0 || !received) {
    const int why = received ? errno : error;
    unlink(filename);
    char reason[1100];
    if (read_failed)
      snprintf(reason, sizeof reason, "Unable to read print file.");
    else
      snprintf(reason, sizeof reason, "Unable to write print file: %s", strerror(why));
    abort_job(client, job, IPP_STATUS_ERROR_INTERNAL, reason);
    return;
  }
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Received %lu bytes of document data.",
              static_cast<unsigned long>(total));
  // A job cancelled while its document came in has ended already.
  if (papplJobGetState(job) == IPP_JSTATE_HELD)
    _papplJobSubmitFile(job, filename);
  else
    unlink(filename);
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
  answer_job(client, job);
}

}  // namespace

extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
  static const CopyFn pappl_copy = reinterpret_cast<CopyFn>(dlsym(RTLD_NEXT, "_papplJobCopyDocumentData"));
  if (is_raster(papplJobGetFormat(job))) {
    spool_raster(client, job);
    return;
  }
  if (!pappl_copy) abort();
  pappl_copy(client, job);
}
