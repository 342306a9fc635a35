// The wait for a port's output queue to empty at the end of a job, and a
// write for a job that was cancelled.  A
// pseudo-terminal always reports an empty output queue (its bytes go straight
// to the other side's input), so the queue is shown here by a loopback TCP
// connection, whose send queue the same request (TIOCOUTQ) reports: bytes the
// peer has not taken stay in it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "port_io.h"

namespace {

using lumbrelapp::portio::WriteOutcome;
using Clock = std::chrono::steady_clock;

// A connected pair on 127.0.0.1: `sender` non-blocking, `peer` the printer.
struct Connection {
    int sender = -1, peer = -1;
    Connection() {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            close(listener);
            return;
        }
        sender = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(sender, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            peer = accept(listener, nullptr, nullptr);
        close(listener);
        lumbrelapp::portio::prepare(sender);
    }
    ~Connection() {
        if (sender >= 0) close(sender);
        if (peer >= 0) close(peer);
    }
    // Writes until the system takes no more: what a job leaves behind when
    // the printer stopped reading.
    std::size_t fill() const {
        const std::string block(65536, 'x');
        std::size_t total = 0;
        for (ssize_t n; (n = write(sender, block.data(), block.size())) > 0;) total += std::size_t(n);
        return total;
    }
};

TEST(PortIo, DrainingWaitsUntilThePrinterTookEveryByte) {
    Connection c;
    ASSERT_GE(c.peer, 0);
    const std::size_t written = c.fill();
    int queued = 0;
    ASSERT_EQ(ioctl(c.sender, TIOCOUTQ, &queued), 0);
    ASSERT_GT(queued, 0);
    std::size_t taken = 0;
    std::thread printer([&] {
        // A slow printer: it starts late and reads in small pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buffer[4096];
        for (ssize_t n; taken < written && (n = read(c.peer, buffer, sizeof buffer)) > 0;) taken += std::size_t(n);
    });
    std::string error;
    EXPECT_EQ(lumbrelapp::portio::drainOutput(c.sender, 5000, &error), WriteOutcome::Written) << error;
    ASSERT_EQ(ioctl(c.sender, TIOCOUTQ, &queued), 0);
    EXPECT_EQ(queued, 0);
    printer.join();
    EXPECT_EQ(taken, written);
}

TEST(PortIo, DrainingFailsWhenThePrinterStoppedTakingData) {
    Connection c;
    ASSERT_GE(c.peer, 0);
    c.fill();
    std::string error;
    const auto start = Clock::now();
    EXPECT_EQ(lumbrelapp::portio::drainOutput(c.sender, 500, &error), WriteOutcome::Stalled);
    // The port's time-out bounds the wait (a generous bound).
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// A write for a job that is cancelled: it gives up once the printer took
// nothing for the grace, long before the printer's time-out, but a printer
// that still takes data gets every byte.
TEST(PortIo, ACancelledWriteGivesUpOnlyWhenThePrinterTakesNothing) {
    std::atomic<bool> canceled{false};
    const lumbrelapp::portio::CancelCheck cancel{
        [](void *flag) { return static_cast<std::atomic<bool> *>(flag)->load(); }, &canceled};
    const std::string job(16 << 20, 'x');  // more than the system buffers
    {
        Connection c;  // the printer reads nothing
        ASSERT_GE(c.peer, 0);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            canceled = true;
        });
        std::string error;
        const auto start = Clock::now();
        EXPECT_EQ(lumbrelapp::portio::writeAll(c.sender, job.data(), job.size(), 60000, &error, cancel),
                  WriteOutcome::Canceled);
        // The grace (2 s) after the cancel, not the 60 s time-out (a generous bound).
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
        canceller.join();
    }
    {
        Connection c;  // a slow printer that reads it all
        ASSERT_GE(c.peer, 0);
        canceled = true;
        std::size_t taken = 0;
        std::thread printer([&] {
            char buffer[4096];
            for (ssize_t n; taken < job.size() && (n = read(c.peer, buffer, sizeof buffer)) > 0;) {
                taken += std::size_t(n);
                if (taken % (1 << 20) < sizeof buffer) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        std::string error;
        EXPECT_EQ(lumbrelapp::portio::writeAll(c.sender, job.data(), job.size(), 60000, &error, cancel),
                  WriteOutcome::Written) << error;
        printer.join();
        EXPECT_EQ(taken, job.size());
    }
}

TEST(PortIo, ADeviceWithoutAnOutputQueueCountsAsDrained) {
    // A pipe has no output queue to ask about, as a parallel port has none.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string error;
    EXPECT_EQ(lumbrelapp::portio::drainOutput(fds[1], 500, &error), WriteOutcome::Written) << error;
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
