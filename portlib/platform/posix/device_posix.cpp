// Character devices on POSIX systems: file descriptors, termios line
// settings, and comm time-outs carried out with poll().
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
#include <unordered_map>

#include "platform/posix/device_names.h"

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

// UTF-16 to UTF-8 for file names; false on an unpaired surrogate.
bool utf16ToUtf8(const tavik_wchar* text, std::string* out) {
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

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll() (at least 0).
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

// Waits for the events; 1 ready, 0 timed out, -1 failed.  timeoutMs < 0 waits forever.
int waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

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
    {
        std::lock_guard<std::mutex> guard(g_timeoutsLock);
        timeoutsByDevice()[fd] = CommTimeouts{};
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
    if (!utf16ToUtf8(name, &narrow)) return kNoDevice;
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
    // written (a Windows port's synchronous write leaves none behind).
    const int fd = toFd(device);
    if (fd < 0) return false;
    if (!isatty(fd)) return fcntl(fd, F_GETFD) != -1;
    return tcflush(fd, TCIFLUSH) == 0;
}

bool readDevice(DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
    std::uint32_t got = 0;
    if (transferred) *transferred = 0;
    const int fd = toFd(device);
    CommTimeouts to;
    if (fd < 0 || !lookupTimeouts(fd, &to)) return false;
    if (length == 0) return true;
    char* out = static_cast<char*>(buffer);

    const bool noTotal = to.readTotalMultiplier == 0 && to.readTotalConstant == 0;
    const bool immediate = noTotal && to.readInterval == kMaxDword;
    const bool waitForAll = noTotal && to.readInterval == 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(
        static_cast<std::uint64_t>(to.readTotalMultiplier) * length + to.readTotalConstant);
    const bool useInterval = to.readInterval != 0 && to.readInterval != kMaxDword;

    while (got < length) {
        int wait;
        if (immediate) {
            wait = 0;
        } else if (waitForAll || noTotal) {
            wait = (useInterval && got > 0) ? static_cast<int>(std::min<std::uint32_t>(to.readInterval, 0x7FFFFFFF)) : -1;
        } else {
            wait = msLeft(deadline);
            if (useInterval && got > 0 && static_cast<std::uint32_t>(wait) > to.readInterval) {
                wait = static_cast<int>(to.readInterval);
            }
        }
        const int ready = waitFor(fd, POLLIN, wait);
        if (ready < 0) {
            if (transferred) *transferred = got;
            return false;
        }
        if (ready == 0) {
            if (transferred) *transferred = got;
            return true;   // time-out: what has arrived so far
        }
        const ssize_t n = read(fd, out + got, length - got);
        if (n > 0) {
            got += static_cast<std::uint32_t>(n);
        } else if (n == 0) {
            break;   // end of the data (a file): what has come so far
        } else if (errno == EINTR || errno == EAGAIN) {
            continue;
        } else {
            if (transferred) *transferred = got;
            return false;   // hang-up or error
        }
    }
    if (transferred) *transferred = got;
    return true;
}

bool writeDevice(DeviceHandle device, const void* data, std::uint32_t length, std::uint32_t* transferred) {
    std::uint32_t sent = 0;
    if (transferred) *transferred = 0;
    const int fd = toFd(device);
    CommTimeouts to;
    if (fd < 0 || !lookupTimeouts(fd, &to)) return false;
    const char* in = static_cast<const char*>(data);
    bool ok = true;

    if (to.writeTotalMultiplier == 0 && to.writeTotalConstant == 0) {
        // No time-out: the descriptor blocks until the kernel has taken it all.
        while (sent < length) {
            const ssize_t n = write(fd, in + sent, length - sent);
            if (n > 0) {
                sent += static_cast<std::uint32_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (waitFor(fd, POLLOUT, -1) < 0) { ok = false; break; }
            } else {
                ok = false;
                break;
            }
        }
    } else {
        // With a time-out: non-blocking for this call, waiting in poll().
        const auto deadline = Clock::now() + std::chrono::milliseconds(
            static_cast<std::uint64_t>(to.writeTotalMultiplier) * length + to.writeTotalConstant);
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        while (sent < length) {
            const ssize_t n = write(fd, in + sent, length - sent);
            if (n > 0) {
                sent += static_cast<std::uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) { ok = false; break; }
            const int ready = waitFor(fd, POLLOUT, msLeft(deadline));
            if (ready < 0) { ok = false; break; }
            if (ready == 0) break;   // time-out: what has been taken so far
        }
        if (flags >= 0) fcntl(fd, F_SETFL, flags);
    }
    if (transferred) *transferred = sent;
    return ok;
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
    return close(fd) == 0;
}

}  // namespace tavik::platform
