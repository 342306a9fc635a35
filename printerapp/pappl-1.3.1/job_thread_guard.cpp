// One job at a time per printer.  PAPPL 1.3.1's job check starts a thread for
// the first pending job, but the job counts as processing only once that
// thread runs; a second check in between (the next Print-Job, a job that
// just ended) finds the printer idle and starts a job again: the same one, or
// another.  Two threads then print into one device at once and both finish
// their jobs, which corrupts the output and PAPPL's job lists (seen as
// crashes under load and in the conformance tests).
//
// The scheduler's thread start is the one place where the second start can
// be refused, so this program's own pthread_create stands before the C
// library's.  A thread started on a job (known from the system's job events)
// is not started while another job thread of the same printer runs, unless
// that thread asks for it: a job thread starts the next job as the very last
// thing it does.  A thread that does nothing takes the refused one's place,
// so that the caller's detach has a thread to detach; the job stays pending,
// and the running job's end starts it.
//
// The same check also takes the newest pending job first (PAPPL 1.3.1 keeps
// its active jobs sorted newest first), so that jobs queued while the printer
// was busy would print in reverse order.  When it starts a job, the printer's
// oldest pending job is started in its place: jobs print in the order they
// came.
//
// The guard also keeps queued jobs through a stop and a start.  PAPPL 1.3.1's
// job thread first waits for the printer's device, retrying for as long as
// the system runs; a thread that finds the system not running gives its job
// back (pending again) but still ends it as any job: the job's document is
// removed, and the printer's next job is started at once, which goes the same
// way.  That happens to every queued job of a printer that could not be
// reached when the system stopped, and at a start to the jobs read from the
// state file, whose threads PAPPL may start before the system runs.  The
// state file still names their documents: each job would come back without
// its document, as aborted, or stay pending and never print.  So a job
// thread here waits for the system to run before PAPPL's part begins, and
// once the system has stopped it leaves its job as it is (pending, with its
// document).  The job that PAPPL itself gives back keeps its document by a
// second link, made before the job starts, that takes its place again.
#include "job_thread_guard.h"

#include "job_recovery.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using StartFn = void *(*)(void *);
using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, StartFn, void *);

struct JobThread {
  pappl_printer_t *printer;
  pthread_t thread;
  bool started;  // thread is set
};

std::mutex g_mutex;
std::map<pappl_job_t *, pappl_printer_t *> g_jobs;  // jobs not yet ended
std::map<pappl_job_t *, JobThread> g_running;       // jobs with a thread
std::atomic<bool> g_has_run{false};                 // the system was seen running

CreateFn real_create() {
  static const CreateFn fn = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return fn;
}

// Decides whether a thread on arg may start; registers it when it is a job's.
bool admit(void *arg, bool *is_job) {
  std::lock_guard<std::mutex> lock(g_mutex);
  pappl_job_t *job = static_cast<pappl_job_t *>(arg);
  const auto known = g_jobs.find(job);
  *is_job = known != g_jobs.end();
  if (!*is_job) return true;
  const pthread_t self = pthread_self();
  for (const auto &r : g_running) {
    if (r.first == job) return false;
    if (r.second.printer == known->second && !(r.second.started && pthread_equal(r.second.thread, self)))
      return false;
  }
  g_running[job] = JobThread{known->second, pthread_t(), false};
  return true;
}

void forget_thread(pappl_job_t *job) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_running.erase(job);
}

struct Start {
  StartFn fn;
  void *arg;
};

// Unregisters the job's thread when it ends, also by pthread_exit.
struct ForgetAtEnd {
  pappl_job_t *job;
  ~ForgetAtEnd() { forget_thread(job); }
};

// A second link to a job's document in the spool folder, made before the job
// starts: if the job ends given back (pending: PAPPL's job thread leaves a
// job pending only when the system stopped before the printer could be
// opened), the document is linked back where PAPPL had it; otherwise the
// second link goes.  Its name starts with a dot, so that nothing takes it
// for a job's document.
class KeptDocument {
 public:
  explicit KeptDocument(pappl_job_t *job) : job_(job) {
    const char *file = papplJobGetFilename(job);
    if (!file) return;
    const std::string path = file;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string kept = path.substr(0, slash + 1) + ".kept-" + path.substr(slash + 1);
    unlink(kept.c_str());  // left by a run that did not end
    if (link(path.c_str(), kept.c_str()) != 0) return;
    path_ = path;
    kept_ = kept;
  }
  KeptDocument(const KeptDocument &) = delete;
  KeptDocument &operator=(const KeptDocument &) = delete;
  ~KeptDocument() {
    if (kept_.empty()) return;
    // (EEXIST: PAPPL left the document where it was.)
    if (papplJobGetState(job_) == IPP_JSTATE_PENDING && link(kept_.c_str(), path_.c_str()) != 0 &&
        errno != EEXIST)
      return;
    unlink(kept_.c_str());
  }

 private:
  pappl_job_t *job_;
  std::string path_, kept_;
};

// Waits until the system runs; false once it has stopped.
bool system_runs(pappl_job_t *job) {
  pappl_system_t *system = papplPrinterGetSystem(papplJobGetPrinter(job));
  while (!papplSystemIsRunning(system)) {
    if (g_has_run) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  g_has_run = true;
  return true;
}

void *run_job(void *p) {
  const Start start = *static_cast<Start *>(p);
  delete static_cast<Start *>(p);
  pappl_job_t *job = static_cast<pappl_job_t *>(start.arg);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto r = g_running.find(job);
    if (r != g_running.end()) {
      r->second.thread = pthread_self();
      r->second.started = true;
    }
  }
  ForgetAtEnd forget{job};
  if (!system_runs(job)) return nullptr;
  KeptDocument kept(job);
  return start.fn(start.arg);
}

void *nothing(void *) { return nullptr; }

// The printer's oldest job that waits in its spool folder to be printed; job
// if there is none other.  The job thread takes its job from
// its argument and marks it processing itself, so PAPPL has nothing of the
// newer job to undo: it stays pending for a later start.  PAPPL's job calls
// are made outside this guard's lock, which PAPPL's event callback takes
// while it may hold a job's lock.
pappl_job_t *oldest_pending(pappl_job_t *job) {
  std::vector<pappl_job_t *> older;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto known = g_jobs.find(job);
    if (known == g_jobs.end()) return job;
    const int id = papplJobGetID(job);
    for (const auto &j : g_jobs) {
      if (j.second != known->second || papplJobGetID(j.first) >= id) continue;
      // Not a job with a thread: it is under way or about to be (and PAPPL
      // may hold its lock when its own thread asks).
      if (g_running.count(j.first) == 0) older.push_back(j.first);
    }
  }
  pappl_job_t *oldest = job;
  for (pappl_job_t *j : older) {
    if (papplJobGetID(j) < papplJobGetID(oldest) && papplJobGetFilename(j) &&
        papplJobGetState(j) == IPP_JSTATE_PENDING)
      oldest = j;
  }
  return oldest;
}

}  // namespace

namespace lumbrelapp {

void TrackJobEvents(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                    pappl_event_t event, void *data) {
  (void)system;
  (void)data;
  if (!job) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (event & PAPPL_EVENT_JOB_CREATED) g_jobs[job] = printer;
  // (PAPPL may hold the job's lock here: nothing of the job is asked.)
  if (event & PAPPL_EVENT_JOB_COMPLETED) g_jobs.erase(job);
}

void TidyKeptDocuments(pappl_system_t *system, const std::string &folder) {
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir)) {
    if (strncmp(entry->d_name, ".kept-", 6) == 0) names.push_back(entry->d_name + 6);
  }
  closedir(dir);
  for (const std::string &name : names) {
    const std::string kept = folder + "/.kept-" + name, document = folder + "/" + name;
    int printer_id = 0, job_id = 0;
    pappl_printer_t *printer = nullptr;
    pappl_job_t *job = nullptr;
    if (access(document.c_str(), F_OK) != 0 &&
        JobFileIds(name, &printer_id, &job_id) &&
        (printer = papplSystemFindPrinter(system, nullptr, printer_id, nullptr)) &&
        (job = papplPrinterFindJob(printer, job_id)) && papplJobGetState(job) == IPP_JSTATE_PENDING &&
        papplJobGetFilename(job) && document == papplJobGetFilename(job) &&
        rename(kept.c_str(), document.c_str()) == 0)
      continue;
    unlink(kept.c_str());
  }
}

}  // namespace lumbrelapp

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, StartFn fn,
                              void *arg) {
  const CreateFn create = real_create();
  if (!create) abort();
  bool is_job = false;
  arg = oldest_pending(static_cast<pappl_job_t *>(arg));
  if (!admit(arg, &is_job)) return create(thread, attr, nothing, nullptr);
  if (!is_job) return create(thread, attr, fn, arg);
  Start *start = new Start{fn, arg};
  const int result = create(thread, attr, run_job, start);
  if (result != 0) {
    delete start;
    forget_thread(static_cast<pappl_job_t *>(arg));
  }
  return result;
}
