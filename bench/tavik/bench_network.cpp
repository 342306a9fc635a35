// Throughput of the network one-call write against a bare send loop, and the
// rate of connect-write-close cycles, both to a loopback sink.
//
//   tavik_bench_network [megabytes=64] [rounds=15] [cycles=5000]
//
// The sink takes connections one after another and reads each until it
// closes; a transfer counts as done when the sink has every byte.  Both
// writers send the same 65535-byte pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tavik.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned int kLoopback = 0x7F000001u;
constexpr std::size_t kPiece = 65535;

class Sink {
public:
    Sink() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(kLoopback);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(listener_, SOMAXCONN) != 0) {
            std::perror("sink");
            std::exit(1);
        }
        socklen_t length = sizeof at;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~Sink() {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }

    int port() const { return port_; }

    // Waits until `connections` connections in all have ended; their bytes.
    unsigned long long waitFor(unsigned long long connections) {
        std::unique_lock<std::mutex> hold(lock_);
        done_.wait(hold, [&] { return finished_ >= connections; });
        return bytes_;
    }

    void reset() {
        std::lock_guard<std::mutex> hold(lock_);
        finished_ = 0;
        bytes_ = 0;
    }

private:
    void run() {
        std::vector<char> buffer(1 << 20);
        while (!stopping_) {
            const int peer = accept(listener_, nullptr, nullptr);
            if (peer < 0) continue;
            unsigned long long got = 0;
            for (;;) {
                const ssize_t n = recv(peer, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                got += static_cast<unsigned long long>(n);
            }
            close(peer);
            std::lock_guard<std::mutex> hold(lock_);
            bytes_ += got;
            ++finished_;
            done_.notify_all();
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable done_;
    unsigned long long finished_ = 0;
    unsigned long long bytes_ = 0;
};

// The same pieces as the one-call write, straight to send.
bool bareSend(int port, const std::vector<char>& data) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(kLoopback);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(s);
        return false;
    }
    std::size_t sent = 0;
    while (sent < data.size()) {
        const std::size_t piece = data.size() - sent < kPiece ? data.size() - sent : kPiece;
        const ssize_t n = send(s, data.data() + sent, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    close(s);
    return sent == data.size();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 5000;
    std::vector<char> data(megabytes << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);

    Sink sink;
    if (InitNetSev() != 1) return 1;

    // Each writer's transfer is timed on the wall clock (until the sink has
    // every byte) and by the writing thread's processor time, which a machine
    // busy with other work disturbs far less.  The writers take turns going
    // first; the best round of each counts.
    struct Timing {
        double wall = 1e9;
        double cpu = 1e9;
    };
    auto timed = [&](const char* what, auto&& transfer) -> Timing {
        sink.reset();
        const double cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        const bool ok = transfer();
        const unsigned long long got = sink.waitFor(1);
        Timing t;
        t.wall = seconds(Clock::now() - start);
        t.cpu = threadCpuSeconds() - cpuStart;
        if (!ok || got != data.size()) {
            std::fprintf(stderr, "%s: failed, the sink got %llu bytes\n", what, got);
            std::exit(1);
        }
        return t;
    };
    auto library = [&] {
        return Netportwrite(kLoopback, sink.port(), 5000, static_cast<unsigned int>(data.size()),
                            data.data()) == 0;
    };
    auto bare = [&] { return bareSend(sink.port(), data); };

    Timing bestLibrary;
    Timing bestBare;
    for (int round = 0; round < rounds; ++round) {
        Timing l;
        Timing b;
        if (round % 2 == 0) {
            l = timed("Netportwrite", library);
            b = timed("bare send loop", bare);
        } else {
            b = timed("bare send loop", bare);
            l = timed("Netportwrite", library);
        }
        bestLibrary.wall = std::min(bestLibrary.wall, l.wall);
        bestLibrary.cpu = std::min(bestLibrary.cpu, l.cpu);
        bestBare.wall = std::min(bestBare.wall, b.wall);
        bestBare.cpu = std::min(bestBare.cpu, b.cpu);
    }
    const double mib = static_cast<double>(data.size()) / (1 << 20);
    std::printf("%zu MiB in pieces of %zu, best of %d rounds:\n", megabytes, kPiece, rounds);
    std::printf("  Netportwrite    %8.1f MiB/s, %8.1f MiB per processor second\n",
                mib / bestLibrary.wall, mib / bestLibrary.cpu);
    std::printf("  bare send loop  %8.1f MiB/s, %8.1f MiB per processor second\n",
                mib / bestBare.wall, mib / bestBare.cpu);
    std::printf("  Netportwrite / bare: %.3f by the wall clock, %.3f by processor time (target >= 0.95)\n",
                bestBare.wall / bestLibrary.wall, bestBare.cpu / bestLibrary.cpu);

    // Connect, write a short ticket, close: as a point-of-sale application
    // that sends one receipt per connection.
    static const char kTicket[] = "\x1b@Receipt 0001\n\n\n\x1dV\x01";
    sink.reset();
    const auto start = Clock::now();
    int done = 0;
    for (; done < cycles; ++done) {
        const int port = ConnectNetPort(kLoopback, sink.port(), 5000);
        if (port < 1 || WriteToNetPort(port, kTicket, sizeof kTicket - 1) != sizeof kTicket - 1 ||
            CloseNetPor(port) != 1) {
            std::fprintf(stderr, "cycle %d failed\n", done);
            return 1;
        }
    }
    sink.waitFor(static_cast<unsigned long long>(done));
    const double spent = seconds(Clock::now() - start);
    std::printf("connect-write-close: %d cycles in %.3f s, %.0f per second\n", done, spent, done / spent);

    CloseNetServ();
    return 0;
}
