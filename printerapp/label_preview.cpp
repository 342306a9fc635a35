// Label previews: what each job sent to the printer is kept in the spool
// folder (preview-pPRINTER-jJOB.tspl) while the job is in the job list, and
// drawn as a PNG, one dot a pixel, when asked for.  The printer's Jobs page
// is this file's own (registered where PAPPL's would be, as the media page
// is): PAPPL's list with a preview link for each job.
#include "label_pages.h"

#include "tspl_render.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumbrelapp {

namespace {

std::string g_folder;

// A job's TSPL beyond this is not kept: its preview shows "none".
constexpr off_t kMaxPreviewBytes = 64L << 20;
// Nor is a label drawn larger than this (a client's raw TSPL may name any
// SIZE).
constexpr size_t kMaxPreviewPixels = size_t(64) << 20;

std::string preview_path(int printer_id, int job_id) {
  return g_folder + "/preview-p" + std::to_string(printer_id) + "-j" + std::to_string(job_id) + ".tspl";
}

std::string preview_path(pappl_job_t *job) {
  return preview_path(papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job));
}

bool preview_ids(const char *name, int *printer_id, int *job_id) {
  int used = 0;
  return sscanf(name, "preview-p%d-j%d.tspl%n", printer_id, job_id, &used) == 2 &&
         name[used] == '\0';
}

// Jobs that have begun to be captured in this run: their first bytes start
// the file anew (a job printed again after a restart starts from nothing);
// and those whose capture was given up (too large, or a write failed), kept
// empty, so that their preview shows none rather than labels with a hole.
std::mutex g_mutex;
std::set<std::pair<int, int>> g_started, g_dropped;

int open_capture(pappl_job_t *job) {
  const std::pair<int, int> key{papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
  bool first;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    first = g_started.insert(key).second;
    if (!first && g_dropped.count(key)) return -1;
  }
  const std::string path = preview_path(job);
  return open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (first ? O_TRUNC : O_APPEND), 0600);
}

// False once the capture is given up.
bool append(pappl_job_t *job, int fd, const void *data, size_t size) {
  struct stat info;
  bool kept = fstat(fd, &info) == 0 && info.st_size + off_t(size) <= kMaxPreviewBytes;
  const char *p = static_cast<const char *>(data);
  while (kept && size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Unable to keep the job's preview: %s", strerror(errno));
      kept = false;
      break;
    }
    p += n, size -= size_t(n);
  }
  if (kept) return true;
  if (ftruncate(fd, 0) != 0)
    papplLogJob(job, PAPPL_LOGLEVEL_WARN, "Unable to empty the job's preview: %s", strerror(errno));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dropped.insert({papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)});
  return false;
}

bool read_all(const std::string &path, std::vector<unsigned char> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Dots per millimetre of the printer's resolution (8 at 203 dpi, 12 at 300).
long dots_per_mm(pappl_printer_t *printer) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  const int dpi = data.x_default > 0 ? data.x_default : 203;
  return (dpi * 10 + 127) / 254;
}

// How many labels a job's kept TSPL holds; 0 when there is none to show.
// Counted once for each size of the file: the Jobs page asks for every job
// each time it is shown (every 10 s while the printer prints).
std::map<std::pair<int, int>, std::pair<off_t, size_t>> g_counts;  // size, labels

size_t label_count(pappl_job_t *job) {
  const std::string path = preview_path(job);
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || info.st_size == 0) return 0;
  const std::pair<int, int> key{papplPrinterGetID(papplJobGetPrinter(job)), papplJobGetID(job)};
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto known = g_counts.find(key);
    if (known != g_counts.end() && known->second.first == info.st_size) return known->second.second;
  }
  tsplrender::Job tspl;
  size_t count = 0;
  if (read_all(path, &tspl.bytes) && tsplrender::Parse(&tspl, dots_per_mm(papplJobGetPrinter(job))))
    count = tspl.pages.size();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_counts[key] = {off_t(tspl.bytes.size()), count};
  return count;
}

bool respond_text(pappl_client_t *client, http_status_t status, const char *text) {
  if (!papplClientRespond(client, status, nullptr, "text/plain", 0, strlen(text))) return false;
  return httpWrite2(papplClientGetHTTP(client), text, strlen(text)) >= 0;
}

// GET PRINTER/preview?job=N&label=K: label K (from 1) of job N as a PNG.
// The same users as the job list see it (the same authorization check),
// and only for a job the printer still lists.
bool preview_resource(pappl_client_t *client, void *context) {
  pappl_printer_t *printer = static_cast<pappl_printer_t *>(context);
  if (!papplClientHTMLAuthorize(client)) return true;
  cups_option_t *form = nullptr;
  const int num_form = papplClientGetForm(client, &form);
  const char *job_text = cupsGetOption("job", num_form, form);
  const char *label_text = cupsGetOption("label", num_form, form);
  const int job_id = job_text ? atoi(job_text) : 0;
  const long label = label_text ? atol(label_text) : 1;
  cupsFreeOptions(num_form, form);

  pappl_job_t *job = job_id > 0 ? papplPrinterFindJob(printer, job_id) : nullptr;
  if (!job) return respond_text(client, HTTP_STATUS_NOT_FOUND, "No such job.\n");
  const long per_mm = dots_per_mm(printer);
  tsplrender::Job tspl;
  tsplrender::Image image;
  if (!read_all(preview_path(job), &tspl.bytes) || !tsplrender::Parse(&tspl, per_mm) || label < 1 ||
      size_t(label) > tspl.pages.size() ||
      !tsplrender::Draw(tspl.pages[size_t(label) - 1], &image, kMaxPreviewPixels))
    return respond_text(client, HTTP_STATUS_NOT_FOUND, "No preview of this label.\n");
  FILE *png = tmpfile();
  if (!png) return respond_text(client, HTTP_STATUS_SERVER_ERROR, "No room for the preview.\n");
  bool ok = tsplrender::WritePng(image, per_mm, png);
  const long length = ftell(png);
  rewind(png);
  ok = ok && length > 0 && papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, size_t(length));
  char buffer[65536];
  size_t n;
  while (ok && (n = fread(buffer, 1, sizeof buffer, png)) > 0)
    ok = httpWrite2(papplClientGetHTTP(client), buffer, n) >= 0;
  fclose(png);
  return ok;
}

// ---- the Jobs page -----------------------------------------------------------

struct ListContext {
  pappl_client_t *client;
  std::string uri;      // the jobs page
  std::string preview;  // the preview resource
  long per_mm;
};

const char *time_text(time_t t, char *buffer, size_t size) {
  struct tm parts;
  localtime_r(&t, &parts);
  strftime(buffer, size, "%X", &parts);
  return buffer;
}

void button(pappl_client_t *client, const std::string &uri, const char *action, int job_id,
            const char *label) {
  papplClientHTMLStartForm(client, uri.c_str(), false);
  papplClientHTMLPrintf(client,
                        "<input type=\"hidden\" name=\"action\" value=\"%s\"><input type=\"hidden\" "
                        "name=\"job-id\" value=\"%d\"><input type=\"submit\" value=\"%s\"></form>",
                        action, job_id, label);
}

void list_job(pappl_job_t *job, void *data) {
  auto *c = static_cast<ListContext *>(data);
  pappl_client_t *client = c->client;
  char hhmmss[64], when[128];
  bool cancel = false, hold = false, release = false;
  switch (papplJobGetState(job)) {
    case IPP_JSTATE_PENDING:
      cancel = true;
      hold = papplPrinterGetMaxActiveJobs(papplJobGetPrinter(job)) != 1;
      snprintf(when, sizeof when, "Queued at %s", time_text(papplJobGetTimeCreated(job), hhmmss, sizeof hhmmss));
      break;
    case IPP_JSTATE_HELD:
      cancel = release = true;
      snprintf(when, sizeof when, "Queued at %s", time_text(papplJobGetTimeCreated(job), hhmmss, sizeof hhmmss));
      break;
    case IPP_JSTATE_PROCESSING:
    case IPP_JSTATE_STOPPED:
      if (papplJobIsCanceled(job)) {
        snprintf(when, sizeof when, "Canceling");
      } else {
        cancel = true;
        snprintf(when, sizeof when, "Started at %s", time_text(papplJobGetTimeProcessed(job), hhmmss, sizeof hhmmss));
      }
      break;
    case IPP_JSTATE_ABORTED:
      snprintf(when, sizeof when, "Aborted at %s", time_text(papplJobGetTimeCompleted(job), hhmmss, sizeof hhmmss));
      break;
    case IPP_JSTATE_CANCELED:
      snprintf(when, sizeof when, "Canceled at %s", time_text(papplJobGetTimeCompleted(job), hhmmss, sizeof hhmmss));
      break;
    default:
      snprintf(when, sizeof when, "Completed at %s", time_text(papplJobGetTimeCompleted(job), hhmmss, sizeof hhmmss));
      break;
  }
  const int id = papplJobGetID(job);
  papplClientHTMLPrintf(client, "<tr id=\"job-%d\"><td>%d</td><td>", id, id);
  papplClientHTMLEscape(client, papplJobGetName(job), 0);
  papplClientHTMLPuts(client, "</td><td>");
  papplClientHTMLEscape(client, papplJobGetUsername(job), 0);
  papplClientHTMLPrintf(client, "</td><td>%d</td><td>%s</td><td>", papplJobGetImpressionsCompleted(job), when);
  const size_t labels = label_count(job);
  // (PAPPL 1.3.1's papplClientHTMLPrintf knows no size_t conversions.)
  for (int i = 1; size_t(i) <= labels && i <= 20; ++i)
    papplClientHTMLPrintf(client, "<a class=\"preview\" href=\"%s?job=%d&amp;label=%d\">%s%d</a> ",
                          c->preview.c_str(), id, i, i == 1 ? "Label " : "", i);
  if (labels > 20) papplClientHTMLPrintf(client, "(%d labels)", int(labels));
  papplClientHTMLPuts(client, "</td><td>");
  if (cancel) button(client, c->uri, "cancel-job", id, "Cancel Job");
  if (hold) button(client, c->uri, "hold-job", id, "Hold Job");
  if (release) button(client, c->uri, "release-job", id, "Release Job");
  papplClientHTMLPuts(client, "</td></tr>\n");
}

// The actions of the list's buttons; returns the message to show.
const char *job_action(pappl_client_t *client, pappl_printer_t *printer, int num_form, cups_option_t *form) {
  const char *action = cupsGetOption("action", num_form, form);
  const char *id = cupsGetOption("job-id", num_form, form);
  if (!action) return "Missing action.";
  if (!id) return "Missing job ID.";
  pappl_job_t *job = papplPrinterFindJob(printer, atoi(id));
  if (!job) return "Invalid Job ID.";
  const char *user = papplClientGetUsername(client);
  if (strcmp(action, "cancel-job") == 0) {
    papplJobCancel(job);
    return "Job canceled.";
  }
  if (strcmp(action, "hold-job") == 0)
    return papplJobHold(job, user, "indefinite", 0) ? "Job held." : "Unable to hold job.";
  if (strcmp(action, "release-job") == 0)
    return papplJobRelease(job, user) ? "Job released." : "Unable to release job.";
  return "Unknown action.";
}

bool jobs_page(pappl_client_t *client, void *context) {
  pappl_printer_t *printer = static_cast<pappl_printer_t *>(context);
  if (!papplClientHTMLAuthorize(client)) return true;
  std::string message;
  if (papplClientGetMethod(client) == HTTP_STATE_POST)
    message = ApplyPostedForm(client, [client, printer](int num_form, cups_option_t *form) {
      return std::string(job_action(client, printer, num_form, form));
    });
  char path[256], preview[256], cancel_all[256];
  papplPrinterGetPath(printer, "jobs", path, sizeof path);
  papplPrinterGetPath(printer, "preview", preview, sizeof preview);
  papplPrinterGetPath(printer, "cancelall", cancel_all, sizeof cancel_all);
  const bool processing = papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING;
  const bool active = papplPrinterGetNumberOfActiveJobs(printer) > 0;
  papplClientHTMLPrinterHeader(client, printer, "Jobs", processing ? 10 : 0,
                               active ? "Cancel All Jobs" : nullptr, active ? cancel_all : nullptr);
  HTMLMessageBanner(client, message);
  if (papplPrinterGetNumberOfJobs(printer) > 0) {
    papplClientHTMLPuts(client,
                        "<table class=\"list\" summary=\"Jobs\"><thead><tr><th>Job #</th><th>Name</th>"
                        "<th>Owner</th><th>Pages Completed</th><th>Status</th><th>Preview</th><th></th>"
                        "</tr></thead><tbody>\n");
    ListContext c{client, path, preview, dots_per_mm(printer)};
    papplPrinterIterateAllJobs(printer, list_job, &c, 1, 100);
    papplClientHTMLPuts(client, "</tbody></table>\n");
  } else {
    papplClientHTMLPuts(client, "<p>No jobs in history.</p>\n");
  }
  papplClientHTMLPrinterFooter(client);
  return true;
}

// Removes the previews of jobs that are no longer listed.
bool sweep(pappl_system_t *system, void *data) {
  (void)data;
  DIR *dir = opendir(g_folder.c_str());
  if (!dir) return true;
  while (struct dirent *e = readdir(dir)) {
    int printer_id, job_id;
    if (!preview_ids(e->d_name, &printer_id, &job_id)) continue;
    pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printer_id, nullptr);
    if (printer && papplPrinterFindJob(printer, job_id)) continue;
    unlink((g_folder + "/" + e->d_name).c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started.erase({printer_id, job_id});
    g_dropped.erase({printer_id, job_id});
    g_counts.erase({printer_id, job_id});
  }
  closedir(dir);
  return true;
}

}  // namespace

void SetPagesFolder(const std::string &folder) { g_folder = folder; }
const std::string &PagesFolder() { return g_folder; }

void PreviewAppend(pappl_job_t *job, const void *data, size_t size) {
  const int fd = open_capture(job);
  if (fd < 0) return;
  append(job, fd, data, size);
  close(fd);
}

void PreviewCopyFile(pappl_job_t *job, const char *filename) {
  const int out = open_capture(job);
  if (out < 0) return;
  if (ftruncate(out, 0) != 0) {
    close(out);
    return;
  }
  const int in = open(filename, O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  ssize_t n;
  while (in >= 0 && (n = read(in, buffer, sizeof buffer)) > 0 && append(job, out, buffer, size_t(n))) {
  }
  if (in >= 0) close(in);
  close(out);
}

void AddPreviewPages(pappl_printer_t *printer) {
  pappl_system_t *system = papplPrinterGetSystem(printer);
  char path[256];
  papplPrinterGetPath(printer, "jobs", path, sizeof path);
  papplSystemAddResourceCallback(system, path, "text/html", jobs_page, printer);
  papplPrinterGetPath(printer, "preview", path, sizeof path);
  papplSystemAddResourceCallback(system, path, "image/png", preview_resource, printer);
}

void StartPreviewSweep(pappl_system_t *system) {
  sweep(system, nullptr);
  papplSystemAddTimerCallback(system, 0, 5, sweep, nullptr);
}

}  // namespace lumbrelapp
