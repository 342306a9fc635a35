// One thread per job.  PAPPL 1.3.1 can start the same job twice: its job
// check starts a thread for the first pending job, but the job is marked as
// processing only once that thread runs, and a second check in between (the
// next Print-Job, a job that just ended, a status query that closes the
// device) finds the job still pending and starts it again.  Two threads then
// print one job into one device at once and both finish it, which corrupts
// the output and PAPPL's job lists (seen as crashes under load).
//
// The scheduler's thread start is the one place where the second start can
// be refused, so this program's own pthread_create stands before the C
// library's: a thread whose start function and argument equal those of a
// thread still running is not started again (a thread that does nothing
// takes its place, so that the caller's detach has a thread to detach).
// PAPPL starts every one of its threads on an object of its own (a job, a
// client, a printer), so two live threads never share both legitimately.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <mutex>

namespace {

using StartFn = void *(*)(void *);
using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, StartFn, void *);

struct Running {
  StartFn fn;
  void *arg;
  Running *next;
};

std::mutex g_mutex;
Running *g_running = nullptr;

CreateFn real_create() {
  static const CreateFn fn = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return fn;
}

// Registers fn(arg) as running; false when it runs already.
bool enter(StartFn fn, void *arg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Running *r = g_running; r; r = r->next)
    if (r->fn == fn && r->arg == arg) return false;
  g_running = new Running{fn, arg, g_running};
  return true;
}

void leave(StartFn fn, void *arg) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Running **r = &g_running; *r; r = &(*r)->next) {
    if ((*r)->fn == fn && (*r)->arg == arg) {
      Running *gone = *r;
      *r = gone->next;
      delete gone;
      return;
    }
  }
}

struct Start {
  StartFn fn;
  void *arg;
};

// Unregisters the thread when it ends, also by pthread_exit.
struct Leave {
  StartFn fn;
  void *arg;
  ~Leave() { leave(fn, arg); }
};

void *run(void *p) {
  const Start start = *static_cast<Start *>(p);
  delete static_cast<Start *>(p);
  Leave leave_at_end{start.fn, start.arg};
  return start.fn(start.arg);
}

void *nothing(void *) { return nullptr; }

}  // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, StartFn fn,
                              void *arg) {
  const CreateFn create = real_create();
  if (!create) abort();
  if (!enter(fn, arg)) return create(thread, attr, nothing, nullptr);
  Start *start = new Start{fn, arg};
  const int result = create(thread, attr, run, start);
  if (result != 0) {
    delete start;
    leave(fn, arg);
  }
  return result;
}
