// Throughput of comportwrite against a bare write() loop: 16 MiB into one
// pseudo-terminal whose other end a reader drains, in pieces of 65535 bytes,
// both measured in the same run, in rounds that alternate which goes first.
//   tavik_bench_serial [rounds]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tavik.h"

namespace {

constexpr std::size_t kTotal = 16u << 20;
constexpr std::size_t kPiece = 65535;

// Reads until `expected` bytes have come; returns how many did.
std::size_t drain(int fd, std::size_t expected) {
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    pollfd p{fd, POLLIN, 0};
    while (got < expected && poll(&p, 1, 5000) > 0) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Seconds for one transfer of kTotal bytes by `send`, with a reader draining.
double timed(int master, const std::function<bool()>& send, bool* complete) {
    std::size_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] { received = drain(master, kTotal); });
    const bool ok = send();
    reader.join();
    const auto end = std::chrono::steady_clock::now();
    *complete = ok && received == kTotal;
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    int master = -1, line = -1;
    char name[128];
    if (openpty(&master, &line, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios t;
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    const std::string path = name;
    const std::u16string wide(path.begin(), path.end());

    std::vector<char> data(kTotal);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4093);

    const auto library = [&] {
        return comportwrite(wide.c_str(), 115200, 0, 8, 1, 0, static_cast<unsigned>(data.size()),
                            data.data()) == 0;
    };
    const auto bare = [&] {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return false;
        termios raw;
        tcgetattr(fd, &raw);
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = write(fd, data.data() + sent, std::min(kPiece, data.size() - sent));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
        return sent == data.size();
    };

    // Rounds alternate which side goes first; each round's pair ran back to
    // back under the same load, so the median of the pairs' ratios is the
    // steadiest figure on a busy machine.
    double bestLibrary = 1e9, bestBare = 1e9;
    std::vector<double> ratios;
    bool allComplete = true;
    for (int r = 0; r < rounds; ++r) {
        bool completeBare = false, completeLibrary = false;
        double bareTime, libraryTime;
        if (r % 2 == 0) {
            bareTime = timed(master, bare, &completeBare);
            libraryTime = timed(master, library, &completeLibrary);
        } else {
            libraryTime = timed(master, library, &completeLibrary);
            bareTime = timed(master, bare, &completeBare);
        }
        allComplete = allComplete && completeBare && completeLibrary;
        bestBare = std::min(bestBare, bareTime);
        bestLibrary = std::min(bestLibrary, libraryTime);
        ratios.push_back(bareTime / libraryTime);
    }
    std::sort(ratios.begin(), ratios.end());
    const double medianRatio = ratios[ratios.size() / 2];
    const double mib = static_cast<double>(kTotal) / (1 << 20);
    std::printf("16 MiB into a pseudo-terminal in pieces of %zu bytes, %d rounds\n", kPiece, rounds);
    std::printf("  bare write loop : %8.1f MiB/s (best)\n", mib / bestBare);
    std::printf("  comportwrite    : %8.1f MiB/s (best)\n", mib / bestLibrary);
    std::printf("  ratio           : %8.1f %% (median of the rounds' library/bare throughput)%s\n",
                100.0 * medianRatio, allComplete ? "" : "  (some bytes did not arrive!)");
    close(line);
    close(master);
    return allComplete ? 0 : 1;
}
