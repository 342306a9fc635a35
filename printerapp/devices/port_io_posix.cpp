// Port transfers on Linux: a non-blocking descriptor, poll() between
// attempts, and a clock that decides when to give up.
//
// poll() only tells when to try again.  The parallel printer driver has no
// poll method, so poll says "ready" at once while the printer refuses every
// byte: when a transfer is refused right after poll said ready, the waits
// become short sleeps until bytes move again.
#include "port_io.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

// Moves bytes over ports and sockets within time limits: a read or write is tried first, and only
// when it is refused does the code wait a bounded time and try again. writeAll and drainOutput use
// a Deadline that restarts on progress and shortens on a cancel; reading, connecting and receiving
// use one fixed deadline. The limits hold only for non-blocking descriptors, so prepare() must
// come before transfers on a port opened elsewhere; the sockets made here are created
// non-blocking. Failures are returned to the caller with their text in *error.
constexpr int kPauseMs = 10;   // a sleep when poll cannot be trusted
constexpr int kCancelPollMs = 100;   // how often a cancel is asked while waiting

// The deadlines of a transfer: the printer's time-out from its last progress,
// shortened to the grace once the job was cancelled.
class Deadline {
 public:
    // progress() sets the first deadline; canceled_ already has its initial value by then.
    Deadline(int stallMs, CancelCheck cancel) : stallMs_(stallMs), cancel_(cancel) { progress(); }
    // Restarts the full time-out or, after a cancel, at most the grace: with a stallMs of 30000,
    // each later progress allows another 2000 ms.
    void progress() {
        const int ms = canceled_ ? std::min(stallMs_, kCancelGraceMs) : stallMs_;
        at_ = Clock::now() + std::chrono::milliseconds(ms);
    }
    // Asks the cancel check; true once it said so.
    bool askCanceled() {
        // Once the check has said yes it is not asked again, so the grace is not started anew by
        // each call.
        if (!canceled_ && cancel_.canceled && cancel_.canceled(cancel_.context)) {
            canceled_ = true;
            // A cancel can only bring the deadline nearer: with 500 ms left it stays at 500 ms,
            // with 20 s left it drops to 2 s.
            at_ = std::min(at_, Clock::now() + std::chrono::milliseconds(kCancelGraceMs));
        }
        return canceled_;
    }
    bool canceled() const { return canceled_; }
    // The time to wait next: until the deadline, in slices when a cancel may
    // come.
    Clock::time_point next() const {
        // Without a cancel check, or once cancelled, there is nothing to ask in between, so the
        // wait may run to the deadline.
        if (!cancel_.canceled || canceled_) return at_;
        return std::min(at_, Clock::now() + std::chrono::milliseconds(kCancelPollMs));
    }
    bool passed() const { return Clock::now() >= at_; }

 private:
    int stallMs_;
    CancelCheck cancel_;
    bool canceled_ = false;
    Clock::time_point at_;
};

// Never negative, because poll() takes a negative time-out as "wait without limit". Less than a
// whole millisecond counts as 0.
int msUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::string systemError(const char *what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

// Later covers a time-out, a signal and a plain sleep. Callers must keep it apart from Ready,
// since only a refusal after Ready shows that poll cannot be trusted.
enum class Waited { Ready, Later, Failed };

// Waits for `events` until `deadline`, or only sleeps briefly when the
// device's poll has been seen to lie (`distrust`).  Ready when poll says the
// device is ready; Failed (with *error) when it hung up or the wait failed.
Waited waitFor(int fd, short events, Clock::time_point deadline, bool distrust, std::string *error) {
    const int ms = msUntil(deadline);
    if (ms == 0) return Waited::Later;
    if (distrust) {
        // Sleeps at most kPauseMs, and less if the deadline is nearer. The answer is Later because
        // nothing was learned about the device.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kPauseMs)));
        return Waited::Later;
    }
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, ms);
    if (r < 0 && errno != EINTR) {
        *error = systemError("waiting for the port failed", errno);
        return Waited::Failed;
    }
    // A signal ends up here as well; the caller tries again and checks its own deadline.
    if (r <= 0) return Waited::Later;
    if (p.revents & (POLLERR | POLLNVAL)) {
        *error = "the port failed";
        return Waited::Failed;
    }
    // A hang-up together with the awaited event still counts as Ready, so that data received
    // before the hang-up can be read.
    if ((p.revents & POLLHUP) && !(p.revents & events)) {
        *error = "the printer hung up";
        return Waited::Failed;
    }
    return Waited::Ready;
}

}  // namespace

bool prepare(int fd) {
    // The other flags are read first and kept. A descriptor that is already non-blocking is left
    // alone.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

WriteOutcome writeAll(int fd, const void *data, std::size_t length, int stallMs, std::string *error,
                      CancelCheck cancel) {
    const char *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    // The time-out runs from the last byte accepted, not from the start, so a slow printer may
    // take far longer than stallMs in total.
    Deadline deadline(stallMs, cancel);
    bool saidReady = false, distrust = false;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            deadline.progress();
            // Bytes moved, so poll gets another chance after the short sleeps.
            saidReady = distrust = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is no error here: it goes on to the wait below like a refusal.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = systemError("writing failed", errno);
            return WriteOutcome::Failed;
        }
        // Asked before the deadline is tested, so that a cancel seen on the last turn is reported
        // as Canceled and not as Stalled.
        deadline.askCanceled();
        if (deadline.passed()) return deadline.canceled() ? WriteOutcome::Canceled : WriteOutcome::Stalled;
        // If poll says ready and the next write is refused, distrust becomes true and the waits
        // turn into 10 ms sleeps. Those return Later and clear saidReady, but distrust stays until
        // a write succeeds.
        distrust = distrust || saidReady;
        const Waited waited = waitFor(fd, POLLOUT, deadline.next(), distrust, error);
        if (waited == Waited::Failed) return WriteOutcome::Failed;
        saidReady = waited == Waited::Ready;
    }
    return WriteOutcome::Written;
}

WriteOutcome drainOutput(int fd, int stallMs, std::string *error, CancelCheck cancel) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
        // These two errors mean that the device has no such queue, not that it failed.
        if (errno == ENOTTY || errno == EINVAL) return WriteOutcome::Written;
        *error = systemError("asking the port's output queue failed", errno);
        return WriteOutcome::Failed;
    }
    // The queue gives no event when it empties: it is asked again every
    // kPauseMs, and the time-out starts again whenever it shrank.
    Deadline deadline(stallMs, cancel);
    while (queued > 0) {
        deadline.askCanceled();
        if (deadline.passed()) return deadline.canceled() ? WriteOutcome::Canceled : WriteOutcome::Stalled;
        // msUntil keeps the sleep from running past the deadline or the next time the cancel is
        // asked.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(msUntil(deadline.next()), kPauseMs)));
        // A connection the printer reset or closed never drains.
        pollfd p{fd, 0, 0};
        // Asks without waiting. No events are requested, since poll reports these three conditions
        // regardless.
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            *error = "the printer hung up";
            return WriteOutcome::Failed;
        }
        int now = 0;
        if (ioctl(fd, TIOCOUTQ, &now) != 0) {
            *error = systemError("asking the port's output queue failed", errno);
            return WriteOutcome::Failed;
        }
        // Only a shorter queue counts as progress: going from 4096 to 1024 bytes restarts the
        // time-out, staying at 1024 does not.
        if (now < queued) deadline.progress();
        queued = now;
    }
    return WriteOutcome::Written;
}

long readSome(int fd, void *buffer, std::size_t length, int waitMs, std::string *error, bool endIsHangUp) {
    // A read of no bytes would return 0, which below could be taken for a hang-up.
    if (length == 0) return 0;
    // With a waitMs of 0 the read is still tried once, so data that has already arrived is
    // returned.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool saidReady = false, distrust = false;
    for (;;) {
        const ssize_t n = read(fd, buffer, length);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = systemError("reading failed", errno);
            return -1;
        }
        if (n == 0 && endIsHangUp) {
            *error = "the printer closed the connection";
            return -1;
        }
        // Nothing yet (a device without data may also answer 0).
        if (Clock::now() >= deadline) return 0;
        // The same test as in writeAll: poll said ready, yet nothing came, so the loop sleeps from
        // now on.
        distrust = distrust || saidReady;
        const Waited waited = waitFor(fd, POLLIN, deadline, distrust, error);
        if (waited == Waited::Failed) return -1;
        saidReady = waited == Waited::Ready;
    }
}

int connectTo(const std::string &host, int port, int waitMs, std::string *error) {
    addrinfo hints{};
    // Accepts IPv4 and IPv6 addresses alike; the loop below tries them in the order of the list.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    const int found = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (found != 0) {
        *error = "unable to look up " + host + ": " + gai_strerror(found);
        return -1;
    }
    // One deadline, counted from the end of the lookup, is shared by the addresses: time spent on
    // the first is missing for the second.
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    *error = "unable to connect to " + host + ":" + service;
    int fd = -1;
    for (addrinfo *a = list; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int code = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        // A non-blocking connect goes on in the background. The socket becomes writable when it
        // ends, well or badly, and SO_ERROR then puts the result into code, 0 for success.
        if (code == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int r;
            // After a signal the wait resumes with the time that is left, not with the full time.
            while ((r = poll(&p, 1, msUntil(deadline))) < 0 && errno == EINTR) {
            }
            socklen_t size = sizeof code;
            if (r < 0)
                code = errno;
            else if (r == 0)
                code = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0)
                code = errno;
        }
        // Each failed address adds its reason, as in "...: Connection refused: Connection timed
        // out". Setting fd back to -1 keeps the loop going.
        if (code != 0) {
            *error += std::string(": ") + std::strerror(code);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        const int on = 1;
        // NODELAY sends small writes at once instead of collecting them; KEEPALIVE lets the system
        // notice a peer that vanished silently. The connection works without either, so the
        // results are not checked.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        // Removes the message prepared before the loop and the reasons of addresses that failed
        // earlier.
        error->clear();
    }
    return fd;
}

int openDatagramToPeer(int connectedFd, int port, std::string *error) {
    // Large enough for either address family. Only the port is replaced below; the rest of the
    // peer's address stays as the system gave it.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(connectedFd, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        *error = systemError("the printer's address is unknown", errno);
        return -1;
    }
    if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in *>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    } else if (address.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
        *error = "the printer's address is not an IP address";
        return -1;
    }
    const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = systemError("unable to make a datagram socket", errno);
        return -1;
    }
    // For a datagram socket this sends nothing and only fixes the peer.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), size) != 0) {
        *error = systemError("unable to address the printer", errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool sendDatagram(int fd, const void *data, std::size_t length, std::string *error) {
    for (;;) {
        // MSG_NOSIGNAL makes a broken socket an error return instead of a SIGPIPE, which would end
        // the process by default.
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(length)) return true;
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer drops the datagram like the network may: the
        // query sends it again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // The refusal usually answers an earlier datagram: the system reports it at the next call
        // on the socket.
        if (n < 0 && errno == ECONNREFUSED) {
            *error = "the host refused (no SNMP agent)";
            return false;
        }
        *error = n < 0 ? systemError("sending failed", errno) : std::string("the datagram went out cut short");
        return false;
    }
}

long receiveDatagram(int fd, void *buffer, std::size_t length, int waitMs, std::string *error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // With MSG_TRUNC the true length is returned: a 2000-byte datagram in a 1500-byte buffer
        // gives 2000, so the caller must compare the result with length before using the data.
        const ssize_t n = recv(fd, buffer, length, MSG_TRUNC);
        if (n >= 0) return n > 0 ? static_cast<long>(n) : 0;   // an empty datagram is no answer
        if (errno == EINTR) continue;
        if (errno == ECONNREFUSED) {
            *error = "the host refused (no SNMP agent)";
            return -1;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = systemError("receiving failed", errno);
            return -1;
        }
        const int ms = msUntil(deadline);
        // Tested after recv, so a datagram that is already waiting is delivered even with a waitMs
        // of 0.
        if (ms == 0) return 0;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) < 0 && errno != EINTR) {
            *error = systemError("waiting for an answer failed", errno);
            return -1;
        }
    }
}

void discardInput(int fd) {
    if (isatty(fd)) tcflush(fd, TCIFLUSH);
}

void discardOutput(int fd) {
    if (isatty(fd)) tcflush(fd, TCOFLUSH);
}

void closePort(int fd) {
    // Must come before close, while the descriptor can still be used.
    if (isatty(fd)) ioctl(fd, TIOCNXCL);
    close(fd);
}

bool isCharacterDevice(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
}

bool examineDevice(const std::string &path, bool askTerminal, bool *character, bool *terminal,
                   std::string *error) {
    *character = *terminal = false;
    struct stat info;
    // stat follows symbolic links, so a link to a device is judged by the device.
    if (stat(path.c_str(), &info) != 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    *character = S_ISCHR(info.st_mode);
    if (!*character || !askTerminal) return true;
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // EBUSY is let through: the descriptor stays negative, and that alone makes the device count
    // as a terminal below.
    if (fd < 0 && errno != EBUSY) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    *terminal = fd < 0 || isatty(fd);
    if (fd >= 0) close(fd);
    return true;
}

}  // namespace lumbrelapp::portio
