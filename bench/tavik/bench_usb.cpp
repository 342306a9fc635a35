// USB discovery cost per open call, and the throughput of the USB one-call
// write against a bare write loop, on a fake sysfs bus of pseudo-terminal
// printers (the same one the tests use).
//
//   tavik_bench_usb [megabytes=16] [rounds=15] [calls=2000]
//
// Discovery runs over 20 printers: OpenUsbEx with ids that no printer has
// (all 20 examined, nothing opened), and OpenUsb + CloseUsb where the only
// printer of a supported vendor is the 20th.  For the write, a drain thread
// reads the printer's side until it has every byte; usbportwrite and a loop
// of write(2) calls in the same 65535-byte pieces on the same device node are
// timed over the same data, alternately first, and the best round of each is
// compared, by the wall clock and by the writing thread's CPU time.
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tavik.h"
#include "tests/test_usb_fake_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavik::testing::FakeUsbBus;
constexpr std::size_t kPiece = 65535;

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread, which does all the writing: less disturbed
// than the wall clock when other work shares the machine.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Timing {
    double wall = 1e9;
    double cpu = 1e9;
    void keepBest(const Timing& t) {
        wall = std::min(wall, t.wall);
        cpu = std::min(cpu, t.cpu);
    }
};

// Reads the printer's side until `total` bytes have come.
std::thread drain(const FakeUsbBus::Printer& printer, std::size_t total) {
    return std::thread([fd = printer.master, total] {
        std::vector<char> buffer(1 << 20);
        std::size_t got = 0;
        while (got < total) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    });
}

Timing timeUsbportwrite(const FakeUsbBus::Printer& printer, const std::vector<char>& data) {
    std::thread sink = drain(printer, data.size());
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    const int result = usbportwrite("0x0483", "0x5740", static_cast<unsigned>(data.size()), data.data());
    const double cpu = threadCpuSeconds() - cpuStart;
    sink.join();
    const double elapsed = seconds(start);
    if (result != 0) {
        std::fprintf(stderr, "usbportwrite failed: %d\n", result);
        std::exit(1);
    }
    return Timing{elapsed, cpu};
}

Timing timeBareLoop(const FakeUsbBus::Printer& printer, const std::vector<char>& data) {
    std::thread sink = drain(printer, data.size());
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    const int fd = open(printer.node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::size_t done = 0;
    while (fd >= 0 && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, std::min(kPiece, data.size() - done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
    const double cpu = threadCpuSeconds() - cpuStart;
    sink.join();
    const double elapsed = seconds(start);
    if (done != data.size()) {
        std::fprintf(stderr, "bare write loop failed\n");
        std::exit(1);
    }
    return Timing{elapsed, cpu};
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const int calls = argc > 3 ? std::atoi(argv[3]) : 2000;

    // Discovery over 20 printers.
    {
        FakeUsbBus bus;
        for (int i = 0; i < 19; ++i) bus.plug(0x04b8, 0x0200 + static_cast<unsigned>(i), "S" + std::to_string(i));
        bus.plug(0x0483, 0x5740, "LAST");

        auto start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            if (OpenUsbEx(0x1234, 0x5678) != -1) return 1;
        }
        const double miss = seconds(start) / calls;

        start = Clock::now();
        for (int i = 0; i < calls; ++i) {
            const int port = OpenUsb();
            if (port != 1 || CloseUsb(port) == 0) return 1;
        }
        const double hit = seconds(start) / calls;
        std::printf("discovery, 20 printers, no match (OpenUsbEx):        %8.1f us per call\n", miss * 1e6);
        std::printf("discovery, 20 printers, match at 20th (OpenUsb+Close): %6.1f us per call\n", hit * 1e6);
    }

    // One-call write against a bare write loop.
    {
        FakeUsbBus bus;
        const auto& printer = bus.plug(0x0483, 0x5740);
        std::vector<char> data(megabytes << 20);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 12));

        Timing library;
        Timing bare;
        for (int r = 0; r < rounds; ++r) {
            // Alternate which writer goes first, so neither gains from the order.
            if (r % 2 == 0) bare.keepBest(timeBareLoop(printer, data));
            library.keepBest(timeUsbportwrite(printer, data));
            if (r % 2 == 1) bare.keepBest(timeBareLoop(printer, data));
        }
        const double mib = static_cast<double>(data.size()) / (1 << 20);
        std::printf("bare write loop:  %zu MiB in %.1f ms (%.0f MiB/s), writer CPU %.1f ms\n", megabytes,
                    bare.wall * 1e3, mib / bare.wall, bare.cpu * 1e3);
        std::printf("usbportwrite:     %zu MiB in %.1f ms (%.0f MiB/s), writer CPU %.1f ms\n", megabytes,
                    library.wall * 1e3, mib / library.wall, library.cpu * 1e3);
        std::printf("usbportwrite throughput / bare loop: %.1f %% (by writer CPU time: %.1f %%)\n",
                    100.0 * bare.wall / library.wall, 100.0 * bare.cpu / library.cpu);
    }
    return 0;
}
