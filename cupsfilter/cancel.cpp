// Cancelling a job: CUPS sends SIGTERM to the filter when a job is cancelled
// or held.  The signal only marks the job as cancelled and wakes a wait for
// raster; the page loop looks at the mark between pages, so a label job
// already going to the printer is finished and the printer never gets a
// BITMAP short of its data.
#include "lumbrel.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_canceled = 0;

// A pipe that becomes readable when the job is cancelled, so that a wait for
// raster ends even when the signal comes just before the wait begins.
int g_wake[2] = {-1, -1};

void on_terminate(int) {
  g_canceled = 1;
  if (g_wake[1] >= 0) {
    const char byte = 0;
    const ssize_t n = write(g_wake[1], &byte, 1);
    (void)n;  // a full pipe is already readable
  }
}

}  // namespace

void CatchCancel() {
  if (g_wake[0] < 0 && pipe(g_wake) == 0) {
    for (int fd : g_wake) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  // Calls the signal interrupts go on; a wait for raster ends by the pipe.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

bool JobCanceled() { return g_canceled != 0; }

int CancelDescriptor() { return g_wake[0]; }
