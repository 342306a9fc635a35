// Character devices on Linux: file descriptors, termios line
// settings, and comm time-outs kept by the layer's own deadlines.
//
// Transfers run on a non-blocking descriptor and wait between attempts, so
// that no driver can hold a call past its time-out.  poll() tells when to try
// again, but it is not trusted to end a wait: the parallel printer driver has
// no poll method, so poll says "ready" at once while the printer refuses
// every byte.
#include "platform/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/linux/deadline.h"
#include "platform/linux/device_calls.h"
#include "platform/linux/device_names.h"

namespace tavik::platform {
namespace {

// ---- names --------------------------------------------------------------

std::string& deviceDirectory() {
    static std::string directory = "/dev";
    return directory;
}

// "COMn" in any letter case with n >= 1; the number, or 0.
unsigned long comNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 13) return 0;
    for (int i = 0; i < 3; ++i) {
        if ((name[i] | 0x20) != "com"[i]) return 0;
    }
    unsigned long n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return n;
}

// ---- per-device state ---------------------------------------------------

// The time-outs of every open device, by descriptor.  The serial and the
// parallel transport may run on different threads at once, so this one map
// takes a short lock of its own (never held across I/O).
std::mutex g_timeoutsLock;
std::unordered_map<int, CommTimeouts>& timeoutsByDevice() {
    static std::unordered_map<int, CommTimeouts> map;
    return map;
}

bool lookupTimeouts(int fd, CommTimeouts* out) {
    std::lock_guard<std::mutex> guard(g_timeoutsLock);
    auto& map = timeoutsByDevice();
    const auto it = map.find(fd);
    if (it == map.end()) return false;
    *out = it->second;
    return true;
}

int toFd(DeviceHandle device) {
    if (device < 0 || device > std::numeric_limits<int>::max()) return -1;
    return static_cast<int>(device);
}

// A binary line: no echo, no line editing, no character translation, no
// signals, reads return as soon as a byte is there.
void makeRaw(termios* t) {
    cfmakeraw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t->c_cflag |= CLOCAL | CREAD;
    t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

// ---- waiting ------------------------------------------------------------

DeviceCalls g_calls{&::poll, &::read, &::write};

// The wait after a device refused a transfer for now (EAGAIN).  The first
// wait is a poll() up to the deadline; should the device refuse again right
// after poll said it was ready, its poll is not to be trusted, and the waits
// become pauses that double from 1 ms up to kMaxPauseMs until a transfer
// moves bytes again.  A driver without poll thus costs a few wake-ups a
// second instead of a spinning processor.
class RefusalWait {
public:
    RefusalWait(int fd, short events) : fd_(fd), events_(events) {}

    // 1: try again; 0: the deadline has passed; -1: the wait failed.
    int wait(const Deadline& deadline) {
        if (deadline.passed()) return 0;
        if (pauseMs_ > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(deadline.msLeft(pauseMs_)));
            pauseMs_ = std::min(pauseMs_ * 2, kMaxPauseMs);
            return 1;
        }
        pollfd p{fd_, events_, 0};
        for (;;) {
            const int r = g_calls.poll(&p, 1, deadline.pollMs());
            if (r < 0 && errno == EINTR) {
                if (deadline.passed()) return 0;
                continue;
            }
            if (r < 0) return -1;
            if (r == 0) return deadline.passed() ? 0 : 1;
            pauseMs_ = 1;
            return 1;
        }
    }

    // The device moved bytes: its poll may be trusted again.
    void progressed() { pauseMs_ = 0; }

private:
    static constexpr int kMaxPauseMs = 16;
    int fd_;
    short events_;
    int pauseMs_ = 0;
};

// Transfers never block in the kernel: the descriptor is switched to
// non-blocking on first use and left so (another thread's transfer on the
// same port may be running).
bool makeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return (flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// Closes a descriptor that holds its device's lock, and frees the device at
// once.  The lock belongs to the open file, not to the descriptor: close()
// alone releases it only with the last reference to that open file, and other
// references may outlive it for a while, in a child process forked meanwhile
// (until that child execs or exits) or in any process that looks at this
// one's descriptors (a reader of /proc/<pid>/fd keeps the file referenced for
// as long as its look takes, longer on a busy machine).  An open right after
// a close would then find the device taken.
bool closeLocked(int fd) {
    flock(fd, LOCK_UN);
    return close(fd) == 0;
}

DeviceHandle openPath(const std::string& path) {
    // Non-blocking only for the open itself, so that a line without carrier
    // does not hold it up.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return kNoDevice;
    const bool tty = isatty(fd) != 0;
    // Exclusive like a Windows open with share mode 0: TIOCEXCL refuses
    // further opens of the terminal (except by root), the lock refuses them
    // to every caller that asks for it, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kNoDevice;
    }
    if (tty) {
        ioctl(fd, TIOCEXCL);
        termios t;
        if (tcgetattr(fd, &t) == 0) {
            makeRaw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    try {
        std::lock_guard<std::mutex> guard(g_timeoutsLock);
        timeoutsByDevice()[fd] = CommTimeouts{};
    } catch (...) {
        // No room to keep its time-outs: the device is given up again.
        if (tty) ioctl(fd, TIOCNXCL);
        closeLocked(fd);
        throw;
    }
    return fd;
}

speed_t exactSpeed(std::uint32_t rate, bool* found) {
    static const struct { std::uint32_t rate; speed_t code; } kSpeeds[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
        {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400},
        {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
        {57600, B57600}, {115200, B115200}, {230400, B230400},
#endif
#ifdef B460800
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
#endif
    };
    std::uint32_t bestDistance = kMaxDword;
    speed_t best = B9600;
    for (const auto& s : kSpeeds) {
        if (s.rate == rate) {
            *found = true;
            return s.code;
        }
        const std::uint32_t d = s.rate > rate ? s.rate - rate : rate - s.rate;
        if (d < bestDistance) {
            bestDistance = d;
            best = s.code;
        }
    }
    *found = false;
    return best;
}

}  // namespace

bool nameToUtf8(const tavik_wchar* text, std::string* out) {
    for (; *text; ++text) {
        std::uint32_t c = static_cast<std::uint16_t>(*text);
        if (c >= 0xD800 && c <= 0xDBFF) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[1]);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++text;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

DeviceCalls systemDeviceCalls() {
    return DeviceCalls{&::poll, &::read, &::write};
}

DeviceCalls setDeviceCalls(const DeviceCalls& calls) {
    const DeviceCalls previous = g_calls;
    g_calls = calls;
    return previous;
}

// ---- names --------------------------------------------------------------

std::string devicePathFor(const std::string& original) {
    std::string name = original;
    if (name.compare(0, 4, "\\\\.\\") == 0) name.erase(0, 4);
    if (const unsigned long n = comNumber(name)) {
        return deviceDirectory() + "/ttyS" + std::to_string(n - 1);
    }
    if (!name.empty() && name[0] == '/') return name;
    return deviceDirectory() + "/" + name;
}

void setDeviceDirectory(const std::string& directory) {
    deviceDirectory() = directory.empty() ? std::string("/dev") : directory;
}

// ---- the device operations ---------------------------------------------

DeviceHandle openDevice(const char* name) {
    if (name == nullptr || *name == '\0') return kNoDevice;
    return openPath(devicePathFor(name));
}

DeviceHandle openDevice(const tavik_wchar* name) {
    if (name == nullptr || *name == 0) return kNoDevice;
    std::string narrow;
    if (!nameToUtf8(name, &narrow)) return kNoDevice;
    return openPath(devicePathFor(narrow));
}

bool getCommTimeouts(DeviceHandle device, CommTimeouts* out) {
    const int fd = toFd(device);
    return fd >= 0 && out != nullptr && lookupTimeouts(fd, out);
}

bool setCommTimeouts(DeviceHandle device, const CommTimeouts& timeouts) {
    const int fd = toFd(device);
    if (fd < 0) return false;
    std::lock_guard<std::mutex> guard(g_timeoutsLock);
    auto& map = timeoutsByDevice();
    const auto it = map.find(fd);
    if (it == map.end()) return false;
    it->second = timeouts;
    return true;
}

bool setLineSettings(DeviceHandle device, const LineSettings& s) {
    const int fd = toFd(device);
    termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) return false;
    makeRaw(&t);

    // Data bits: termios has 5 to 8; 4 has no form and is taken as 5.
    tcflag_t size;
    switch (s.dataBits) {
        case 4:
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
    }
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (s.parity) {
        case kParityNone: break;
        case kParityOdd: t.c_cflag |= PARENB | PARODD; break;
        case kParityEven: t.c_cflag |= PARENB; break;
        case kParityMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
        default: return false;
    }

    // One and a half stop bits has no termios form: two are sent.
    switch (s.stopBits) {
        case kOneStopBit: t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); break;
        case kOne5StopBits:
        case kTwoStopBits: t.c_cflag |= CSTOPB; break;
        default: return false;
    }

    // DTR in handshake mode: raised while the port is open and dropped when
    // it closes (termios has no DTR input flow control).
    if (s.dtrControl == kDtrHandshake) {
        t.c_cflag |= HUPCL;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }

    // Speed: an exact termios speed, else the kernel's arbitrary rate, else
    // the closest termios speed.  0 would hang the line up: left as it is.
    bool exact = false;
    const speed_t code = exactSpeed(s.baudRate, &exact);
    if (s.baudRate != 0) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    if (s.baudRate != 0 && !exact) setCustomLineSpeed(fd, s.baudRate);

    // Modem lines (a pseudo-terminal has none; that is no error).
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ioctl(fd, s.dtrControl == kDtrOff ? TIOCMBIC : TIOCMBIS, &dtr);
    ioctl(fd, TIOCMBIC, &rts);
    return true;
}

bool purge(DeviceHandle device) {
    // Only what was received and not read is discarded.  write() returns when
    // the bytes are in the kernel's queue, not when they have gone out, so
    // discarding the output queue would drop bytes already reported as
    // written.
    const int fd = toFd(device);
    if (fd < 0) return false;
    if (!isatty(fd)) return fcntl(fd, F_GETFD) != -1;
    return tcflush(fd, TCIFLUSH) == 0;
}

namespace {

// When a transfer ends: at `total`, and with an interval also that many ms
// after the last byte moved.
struct TransferLimits {
    Deadline total;
    std::uint32_t intervalMs = 0;   // 0: no interval
};

// Windows' read time-out rules: a total of multiplier * length + constant
// ms; without one, an interval of 0xFFFFFFFF returns at once with what has
// arrived and an interval of 0 waits for every byte; an interval between
// those also ends the read when that long passes after a byte.
TransferLimits readLimits(const CommTimeouts& to, std::uint32_t length) {
    const bool noTotal = to.readTotalMultiplier == 0 && to.readTotalConstant == 0;
    // Passed at once: a refusal ends the read without a wait.
    if (noTotal && to.readInterval == kMaxDword) return {Deadline::after(0)};
    const bool useInterval = to.readInterval != 0 && to.readInterval != kMaxDword;
    return {noTotal ? Deadline::never()
                    : Deadline::after(static_cast<std::uint64_t>(to.readTotalMultiplier) * length +
                                      to.readTotalConstant),
            useInterval ? to.readInterval : 0};
}

// A total of multiplier * length + constant ms; none when both are 0.
TransferLimits writeLimits(const CommTimeouts& to, std::uint32_t length) {
    const bool noTotal = to.writeTotalMultiplier == 0 && to.writeTotalConstant == 0;
    return {noTotal ? Deadline::never()
                    : Deadline::after(static_cast<std::uint64_t>(to.writeTotalMultiplier) * length +
                                      to.writeTotalConstant)};
}

// One read or write of `length` bytes on a device: `call(fd, done)` is one
// non-blocking read or write of the bytes from `done` on.  An interrupted
// call is made again; when the device refuses for now (EAGAIN), it is waited
// for (see RefusalWait) until the limits pass, and the transfer then ends
// with what has moved so far; any other error fails it.  A call that moves
// nothing ends the transfer when zeroEnds (the end of a file's data), else
// counts as a refusal.
template <typename Call>
bool transfer(DeviceHandle device, std::uint32_t length, std::uint32_t* transferred, short events,
              TransferLimits (*limitsFor)(const CommTimeouts&, std::uint32_t), bool zeroEnds, Call call) {
    std::uint32_t done = 0;
    if (transferred) *transferred = 0;
    const int fd = toFd(device);
    CommTimeouts to;
    if (fd < 0 || !lookupTimeouts(fd, &to)) return false;
    if (length == 0) return true;
    if (!makeNonBlocking(fd)) return false;

    const TransferLimits limits = limitsFor(to, length);
    Deadline afterLastByte = Deadline::never();
    RefusalWait refusal(fd, events);

    bool ok = true;
    while (done < length) {
        const ssize_t n = call(fd, done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
            refusal.progressed();
            if (limits.intervalMs != 0) afterLastByte = Deadline::after(limits.intervalMs);
            continue;
        }
        if (n == 0 && zeroEnds) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) { ok = false; break; }   // hang-up or error
        const int waited = refusal.wait(limits.total.sooner(afterLastByte));
        if (waited < 0) { ok = false; break; }
        if (waited == 0) break;              // time-out: what has moved so far
    }
    if (transferred) *transferred = done;
    return ok;
}

}  // namespace

bool readDevice(DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
    char* out = static_cast<char*>(buffer);
    return transfer(device, length, transferred, POLLIN, readLimits, true,
                    [out, length](int fd, std::uint32_t done) { return g_calls.read(fd, out + done, length - done); });
}

bool writeDevice(DeviceHandle device, const void* data, std::uint32_t length, std::uint32_t* transferred) {
    const char* in = static_cast<const char*>(data);
    return transfer(device, length, transferred, POLLOUT, writeLimits, false,
                    [in, length](int fd, std::uint32_t done) { return g_calls.write(fd, in + done, length - done); });
}

bool closeDevice(DeviceHandle device) {
    const int fd = toFd(device);
    if (fd < 0) return false;
    {
        std::lock_guard<std::mutex> guard(g_timeoutsLock);
        timeoutsByDevice().erase(fd);
    }
    // Give the terminal up for others again (the flag outlives this
    // descriptor when another one, like a pseudo-terminal's, stays open).
    if (isatty(fd)) ioctl(fd, TIOCNXCL);
    return closeLocked(fd);
}

}  // namespace tavik::platform
