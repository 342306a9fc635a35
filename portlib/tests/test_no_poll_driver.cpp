// A busy printer behind a driver without poll, as the Linux parallel printer
// driver (/dev/lpN) is: poll reports the device readable and writable at once,
// always, while the printer refuses every byte.  No such device exists here,
// so a named pipe stands in for the device node and the device layer's poll,
// read and write are replaced for that one device by the driver's behaviour:
// poll says ready, a non-blocking transfer is refused with EAGAIN once the
// printer is busy, and a blocking one waits in the kernel until the printer is
// free (here: until the test ends).  Every call must end by its own time-out
// and must wait without spinning the processor.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/device_calls.h"
#include "tavik.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sys = tavik::platform;

// The driver of the one busy printer; every other descriptor goes to the
// system.
class NoPollDriver {
public:
    // The printer takes `accepted` bytes, then stays busy.
    explicit NoPollDriver(std::size_t accepted) : budget_(accepted) {
        char dir[] = "/tmp/tavik-no-poll.XXXXXX";
        if (mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        path_ = dir_ + "/lp0";
        struct stat st;
        if (mkfifo(path_.c_str(), 0600) != 0 || stat(path_.c_str(), &st) != 0) return;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        instance_ = this;
        previous_ = sys::setDeviceCalls(sys::DeviceCalls{&fakePoll, &fakeRead, &fakeWrite});
    }
    ~NoPollDriver() {
        busy_ = false;   // lets a blocked call go
        sys::setDeviceCalls(previous_);
        instance_ = nullptr;
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    const std::string& path() const { return path_; }
    std::string received() {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }

private:
    bool isPrinter(int fd) const {
        struct stat st;
        return fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    }

    // A blocking transfer on a busy printer sleeps in the driver.
    static bool blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }
    void sleepWhileBusy() {
        while (busy_) std::this_thread::sleep_for(10ms);
    }

    static int fakePoll(pollfd* fds, nfds_t count, int timeoutMs) {
        NoPollDriver* self = instance_;
        if (self != nullptr && count == 1 && self->isPrinter(fds[0].fd)) {
            fds[0].revents = static_cast<short>(fds[0].events & (POLLIN | POLLOUT));
            return 1;
        }
        return ::poll(fds, count, timeoutMs);
    }

    static ssize_t fakeRead(int fd, void* buffer, std::size_t length) {
        NoPollDriver* self = instance_;
        if (self == nullptr || !self->isPrinter(fd)) return ::read(fd, buffer, length);
        if (blocking(fd)) self->sleepWhileBusy();
        errno = EAGAIN;   // the printer has nothing to say
        return -1;
    }

    static ssize_t fakeWrite(int fd, const void* data, std::size_t length) {
        NoPollDriver* self = instance_;
        if (self == nullptr || !self->isPrinter(fd)) return ::write(fd, data, length);
        std::unique_lock<std::mutex> guard(self->lock_);
        if (self->budget_ > 0) {
            const std::size_t n = std::min(length, self->budget_);
            self->received_.append(static_cast<const char*>(data), n);
            self->budget_ -= n;
            return static_cast<ssize_t>(n);
        }
        guard.unlock();
        if (blocking(fd)) self->sleepWhileBusy();
        errno = EAGAIN;
        return -1;
    }

    static inline NoPollDriver* instance_ = nullptr;
    std::string dir_, path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    sys::DeviceCalls previous_{};
    std::atomic<bool> busy_{true};
    std::mutex lock_;
    std::size_t budget_;
    std::string received_;
};

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timed {
    int result;
    long long wallMs;
    double cpuMs;
};

// Runs the call on a thread of its own, with its wall and processor time; a
// call that does not come back within a minute ends the test program (it is
// stuck, nothing after it can be trusted).
template <typename Fn>
Timed timed(Fn fn) {
    auto future = std::async(std::launch::async, [fn] {
        const double cpu = processCpuMs();
        const auto start = Clock::now();
        const int result = fn();
        return Timed{result,
                     std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
                     processCpuMs() - cpu};
    });
    if (future.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not come back within a minute";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return future.get();
}

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Generous bounds: the call must end within this much of its time-out, and
// waiting may cost at most this share of the processor.
constexpr long long kLateMs = 1500;
constexpr double kCpuShare = 0.1;

TEST(NoPollDriver, WriteToABusyPrinterEndsAtItsTimeOutWithoutSpinning) {
    const std::string data = pattern(3000);
    NoPollDriver driver(100);
    const int port = OpenLptA(driver.path().c_str());
    ASSERT_GE(port, 1);

    const Timed write = timed([&] { return WriteLpt(port, data.data(), static_cast<unsigned>(data.size())); });
    const long long timeOut = 2000 + static_cast<long long>(data.size());
    EXPECT_EQ(write.result, 100);   // what the printer took before it turned busy
    EXPECT_GE(write.wallMs, timeOut - 20);
    EXPECT_LT(write.wallMs, timeOut + kLateMs);
    EXPECT_LT(write.cpuMs, kCpuShare * static_cast<double>(write.wallMs)) << "ms of processor time";
    EXPECT_EQ(driver.received(), data.substr(0, 100));

    // A busy printer that takes nothing: nothing was written.
    const Timed again = timed([&] { return WriteLpt(port, "x", 1); });
    EXPECT_EQ(again.result, TAVIK_LPT_NOTHING_MOVED);
    EXPECT_GE(again.wallMs, 2001 - 20);
    EXPECT_LT(again.wallMs, 2001 + kLateMs);
    EXPECT_LT(again.cpuMs, kCpuShare * static_cast<double>(again.wallMs)) << "ms of processor time";
    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
}

TEST(NoPollDriver, OneCallWriteToABusyPrinterStallsAtTheTimeOut) {
    const std::string data = pattern(1000);
    NoPollDriver driver(0);
    const std::u16string name(driver.path().begin(), driver.path().end());
    const Timed write = timed([&] {
        return Lptportwrite(name.c_str(), static_cast<unsigned>(data.size()), data.data());
    });
    const long long timeOut = 2000 + static_cast<long long>(data.size());
    EXPECT_EQ(write.result, TAVIK_LPT_WRITE_STALLED);
    EXPECT_GE(write.wallMs, timeOut - 20);
    EXPECT_LT(write.wallMs, timeOut + kLateMs);
    EXPECT_LT(write.cpuMs, kCpuShare * static_cast<double>(write.wallMs)) << "ms of processor time";
    EXPECT_EQ(driver.received(), "");
}

TEST(NoPollDriver, ReadFromASilentPrinterEndsAtItsTimeOutWithoutSpinning) {
    NoPollDriver driver(0);
    const int port = OpenLptA(driver.path().c_str());
    ASSERT_GE(port, 1);
    for (const unsigned length : {1u, 10u, 50u}) {
        char buffer[64];
        const Timed read = timed([&] { return ReadLpt(port, buffer, length); });
        const long long timeOut = 20 + 20 * static_cast<long long>(length);
        EXPECT_EQ(read.result, TAVIK_LPT_NOTHING_MOVED) << length;
        EXPECT_GE(read.wallMs, timeOut - 20) << length;
        EXPECT_LT(read.wallMs, timeOut + kLateMs) << length;
        // A spinning read would burn its whole time-out; allow a few ms of
        // set-up on the short ones.
        EXPECT_LT(read.cpuMs, 5 + kCpuShare * static_cast<double>(read.wallMs)) << length;
    }
    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
}

}  // namespace
