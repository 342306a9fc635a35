// Port transfers on Linux: a non-blocking descriptor, poll() between
// attempts, and a clock that decides when to give up.
//
// poll() only tells when to try again.  The parallel printer driver has no
// poll method, so poll says "ready" at once while the printer refuses every
// byte: when a transfer is refused right after poll said ready, the waits
// become short sleeps until bytes move again.
#include "port_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumbrelapp::portio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPauseMs = 10;   // a sleep when poll cannot be trusted

int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string systemError(const char *what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

enum class Waited { Ready, Later, Failed };

// Waits for `events` until `deadline`, or only sleeps briefly when the
// device's poll has been seen to lie (`distrust`).  Ready when poll says the
// device is ready; Failed (with *error) when it hung up or the wait failed.
Waited waitFor(int fd, short events, Clock::time_point deadline, bool distrust, std::string *error) {
    const int ms = msUntil(deadline);
    if (ms == 0) return Waited::Later;
    if (distrust) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kPauseMs)));
        return Waited::Later;
    }
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) {
        *error = systemError("waiting for the port failed", errno);
        return Waited::Failed;
    }
    if (r <= 0) return Waited::Later;
    if (p.revents & (POLLERR | POLLNVAL)) {
        *error = "the port failed";
        return Waited::Failed;
    }
    if ((p.revents & POLLHUP) && !(p.revents & events)) {
        *error = "the printer hung up";
        return Waited::Failed;
    }
    return Waited::Ready;
}

}  // namespace

bool prepare(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

WriteOutcome writeAll(int fd, const void *data, std::size_t length, int stallMs, std::string *error) {
    const char *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(stallMs);
    bool saidReady = false, distrust = false;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            deadline = Clock::now() + std::chrono::milliseconds(stallMs);
            saidReady = distrust = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            *error = systemError("writing failed", errno);
            return WriteOutcome::Failed;
        }
        if (Clock::now() >= deadline) return WriteOutcome::Stalled;
        distrust = distrust || saidReady;
        const Waited waited = waitFor(fd, POLLOUT, deadline, distrust, error);
        if (waited == Waited::Failed) return WriteOutcome::Failed;
        saidReady = waited == Waited::Ready;
    }
    return WriteOutcome::Written;
}

WriteOutcome drainOutput(int fd, int stallMs, std::string *error) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
        if (errno == ENOTTY || errno == EINVAL) return WriteOutcome::Written;
        *error = systemError("asking the port's output queue failed", errno);
        return WriteOutcome::Failed;
    }
    // The queue gives no event when it empties: it is asked again every
    // kPauseMs, and the time-out starts again whenever it shrank.
    auto deadline = Clock::now() + std::chrono::milliseconds(stallMs);
    while (queued > 0) {
        if (Clock::now() >= deadline) return WriteOutcome::Stalled;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(msUntil(deadline), kPauseMs)));
        int now = 0;
        if (ioctl(fd, TIOCOUTQ, &now) != 0) {
            *error = systemError("asking the port's output queue failed", errno);
            return WriteOutcome::Failed;
        }
        if (now < queued) deadline = Clock::now() + std::chrono::milliseconds(stallMs);
        queued = now;
    }
    return WriteOutcome::Written;
}

long readSome(int fd, void *buffer, std::size_t length, int waitMs, std::string *error) {
    if (length == 0) return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool saidReady = false, distrust = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, length);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            *error = systemError("reading failed", errno);
            return -1;
        }
        // Nothing yet (a device without data may also answer 0).
        if (Clock::now() >= deadline) return 0;
        distrust = distrust || saidReady;
        const Waited waited = waitFor(fd, POLLIN, deadline, distrust, error);
        if (waited == Waited::Failed) return -1;
        saidReady = waited == Waited::Ready;
    }
}

void discardInput(int fd) {
    if (isatty(fd)) tcflush(fd, TCIFLUSH);
}

void discardOutput(int fd) {
    if (isatty(fd)) tcflush(fd, TCOFLUSH);
}

void closePort(int fd) {
    if (isatty(fd)) ioctl(fd, TIOCNXCL);
    close(fd);
}

}  // namespace lumbrelapp::portio
