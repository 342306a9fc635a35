// Open, write and close 10,000 times on every transport, against real parts
// where there are any (pseudo-terminals for serial and parallel ports, a
// loopback listener for the network, the fake USB tree): the process must end
// with the descriptors it started with and with its heap where it was (the
// parallel table keeps one small record per open by design; that growth is
// allowed for).  The figures are printed for the record.
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "tavik.h"
#include "test_probes.h"
#include "test_pty_terminal.h"
#include "test_usb_fake_bus.h"

#if TAVIK_TEST_ASAN
// The sanitizer runtime's count of the bytes its allocator hands out.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using tavik::testing::acceptWithin;
using tavik::testing::listenOnLoopback;
using tavik::testing::openDescriptors;
using tavik::testing::readWithin;

constexpr int kCycles = 10000;

long long heapInUse() {
#if TAVIK_TEST_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    // Blocks in the arenas and blocks of their own mapping (large ones).
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#endif
}

// Drains whatever arrives on fd on a thread of its own.
class Drain {
public:
    explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Drain() {
        stop_ = true;
        thread_.join();
    }
    long long bytes() const { return bytes_; }

private:
    void run() {
        char buffer[4096];
        while (!stop_) {
            const ssize_t n = readWithin(fd_, buffer, sizeof buffer, 20);
            if (n > 0) bytes_ += n;
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bytes_{0};
    std::thread thread_;
};

using tavik::testing::Terminal;

const char kPayload[] = "\x1b@leak check\n";
constexpr unsigned kPayloadLength = sizeof kPayload - 1;

// The descriptor count while a port is open, sampled by the cycles.
int g_openSample = 0;
void sampleOpen(int i) {
    if (i >= 0) g_openSample = openDescriptors();
}

// Runs `cycle` kCycles times after one warm-up cycle (which may allocate
// what lives for the whole process, such as the table itself), and checks
// descriptors and heap.  `cycle` returns false on the first failed step.
// `settle` waits until the test's own peer holds no descriptor of a cycle.
// `allowedGrowth` is heap the library may keep by design.
void cycleAndCompare(const char* transport, const std::function<bool(int)>& cycle,
                     long long allowedGrowth = 0, long long expectedBytes = 0,
                     const std::function<long long()>& delivered = nullptr,
                     const std::function<void()>& settle = [] {}) {
    ASSERT_TRUE(cycle(-1)) << "warm-up cycle failed";
    settle();
    const int fdsBefore = openDescriptors();
    const long long heapBefore = heapInUse();
    int peak = fdsBefore;
    for (int i = 0; i < kCycles; ++i) {
        // Every hundredth cycle samples the descriptors while the port is open.
        const bool sample = i % 100 == 0;
        ASSERT_TRUE(cycle(sample ? i : -1)) << transport << ": cycle " << i << " failed";
        if (sample) peak = std::max(peak, g_openSample);
    }
    settle();
    const int fdsAfter = openDescriptors();
    const long long heapAfter = heapInUse();
    std::printf("%s: %d cycles, descriptors %d before, %d after, %d at the peak; heap %lld -> %lld bytes\n",
                transport, kCycles, fdsBefore, fdsAfter, peak, heapBefore, heapAfter);
    EXPECT_EQ(fdsAfter, fdsBefore);
    // A few kilobytes of slack for the allocator's own bookkeeping; one lost
    // block per cycle would be hundreds of kilobytes.
    EXPECT_LE(heapAfter - heapBefore, allowedGrowth + 16 * 1024);
    if (delivered) {
        // Everything written reached the other side (it may still be arriving).
        for (int wait = 0; wait < 200 && delivered() < expectedBytes; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(delivered(), expectedBytes);
    }
    EXPECT_EQ(tavik::testing::leaksFound(), 0);
}

TEST(Leaks, SerialOnAPseudoTerminal) {
    Terminal t;
    ASSERT_FALSE(t.path.empty());
    const std::u16string name(t.path.begin(), t.path.end());
    Drain printer(t.master);
    cycleAndCompare(
        "serial",
        [&](int i) {
            const int port = OpenComW(name.c_str(), 115200, 0, 8, 1, 0);
            if (port != 1) return false;
            sampleOpen(i);
            const bool wrote = WriteCom(1, kPayload, kPayloadLength) == static_cast<int>(kPayloadLength);
            return CloseCom(1) != 0 && wrote;
        },
        0, static_cast<long long>(kCycles + 1) * kPayloadLength, [&] { return printer.bytes(); });
}

TEST(Leaks, ParallelOnAPseudoTerminal) {
    Terminal t;
    ASSERT_FALSE(t.path.empty());
    Drain printer(t.master);
    int expectedPort = 0;
    // Closed parallel ports keep their records: at most a few dozen bytes
    // each, with the table's spare room.
    cycleAndCompare(
        "parallel",
        [&](int i) {
            const int port = OpenLptA(t.path.c_str());
            if (port != ++expectedPort) return false;
            sampleOpen(i);
            const bool wrote = WriteLpt(port, kPayload, kPayloadLength) == static_cast<int>(kPayloadLength);
            return CloseLpt(port) == 1 && wrote;
        },
        2LL * kCycles * 40, static_cast<long long>(kCycles + 1) * kPayloadLength,
        [&] { return printer.bytes(); });
}

// A loopback printer that takes every connection and reads it to its end.
class SinkPrinter {
public:
    SinkPrinter() {
        listener_ = listenOnLoopback(128, &port_);
        thread_ = std::thread([this] { run(); });
    }
    ~SinkPrinter() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    long long bytes() const { return bytes_; }
    // Waits until `connections` connections have been read to their end and
    // closed.
    void waitServed(long long connections) const {
        for (int wait = 0; wait < 500 && served_ < connections; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

private:
    void run() {
        char buffer[4096];
        while (!stop_) {
            const int peer = acceptWithin(listener_, 20);
            if (peer < 0) continue;
            for (;;) {
                const ssize_t n = readWithin(peer, buffer, sizeof buffer, 2000);
                if (n <= 0) break;
                bytes_ += n;
            }
            close(peer);
            ++served_;
        }
    }
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bytes_{0};
    std::atomic<long long> served_{0};
    std::thread thread_;
};

TEST(Leaks, NetworkOnLoopback) {
    SinkPrinter printer;
    ASSERT_EQ(InitNetSev(), TAVIK_NET_SOCKETS_READY);
    long long connections = 0;
    cycleAndCompare(
        "network",
        [&](int i) {
            const int port = ConnectNetPort(0x7F000001, printer.port(), 5000);
            if (port != 1) return false;
            ++connections;
            sampleOpen(i);
            const bool wrote = WriteToNetPort(1, kPayload, kPayloadLength) == static_cast<int>(kPayloadLength);
            return CloseNetPor(1) == 1 && wrote;
        },
        0, static_cast<long long>(kCycles + 1) * kPayloadLength, [&] { return printer.bytes(); },
        [&] { printer.waitServed(connections); });
    EXPECT_EQ(CloseNetServ(), TAVIK_NET_SOCKETS_RELEASED);
}

TEST(Leaks, UsbOnTheFakeTree) {
    tavik::testing::FakeUsbBus bus;
    auto& device = bus.plug(0x0483, 0x5740, "LEAK1");
    Drain printer(device.master);
    cycleAndCompare(
        "usb",
        [&](int i) {
            const int port = OpenUsb();
            if (port != 1) return false;
            sampleOpen(i);
            const bool wrote = WriteUsb(1, kPayload, kPayloadLength) == static_cast<int>(kPayloadLength);
            return CloseUsb(1) != 0 && wrote;
        },
        0, static_cast<long long>(kCycles + 1) * kPayloadLength, [&] { return printer.bytes(); });
}

}  // namespace
