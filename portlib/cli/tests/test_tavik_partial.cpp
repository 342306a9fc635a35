// The tavik command when its input cannot be read or a printer stops taking
// bytes part-way: every command either sends every byte (going on after a
// write that took only part) or says how many went and exits 3; input that
// cannot be read is a usage error and nothing is sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "printers.h"
#include "run_tavik.h"

namespace {

using tavik::cli::testing::NetworkPrinter;
using tavik::cli::testing::Outcome;
using tavik::cli::testing::runTavik;
using Clock = std::chrono::steady_clock;

// A network of the test's own (the calling thread's, and so of the threads
// and programs it starts) whose TCP send buffers are a few kilobytes, so that
// a printer that stops reading stops the sender after a few kilobytes rather
// than the megabytes the loopback device otherwise buffers.  Needs root; the
// thread returns to its network at the end.
class SmallBufferNetwork {
public:
    SmallBufferNetwork() {
        original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || unshare(CLONE_NEWNET) != 0) return;
        entered_ = true;
        const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        const bool up = sock >= 0 && ioctl(sock, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ioctl(sock, SIOCSIFFLAGS, &request) == 0);
        if (sock >= 0) close(sock);
        const int wmem = open("/proc/sys/net/ipv4/tcp_wmem", O_WRONLY | O_CLOEXEC);
        const char small[] = "4096 4096 4096";
        const bool set = wmem >= 0 && write(wmem, small, sizeof small - 1) == static_cast<ssize_t>(sizeof small - 1);
        if (wmem >= 0) close(wmem);
        ready_ = up && set;
    }
    ~SmallBufferNetwork() {
        if (entered_) setns(original_, CLONE_NEWNET);
        if (original_ >= 0) close(original_);
    }
    bool ready() const { return ready_; }

private:
    int original_ = -1;
    bool entered_ = false, ready_ = false;
};

#define NEED_SMALL_BUFFERS(network)                                                        \
    SmallBufferNetwork network;                                                            \
    if (!network.ready()) GTEST_SKIP() << "needs root for a network of the test's own"

// A network printer on 127.0.0.1 with a small receive window that takes the
// first `first` bytes of one connection, then reads nothing for `stall`, and
// then takes the rest (TakeTheRest), hangs up with unread bytes waiting
// (HangUp), or goes on reading nothing until it is destroyed (Nothing).
class StallingPrinter {
public:
    enum class After { TakeTheRest, HangUp, Nothing };

    StallingPrinter(std::size_t first, std::chrono::milliseconds stall, After after) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listening, so that the connection's window stays small
        // and a printer that stops reading soon stops the sender.
        const int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(listener_, 1) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([=] { serve(first, stall, after); });
    }
    ~StallingPrinter() {
        stopping_ = true;
        thread_.join();
        close(listener_);
    }
    std::string port() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return record_;
    }

private:
    // Reads into the record until `limit` bytes are in it, the host hangs up
    // or the printer stops.
    void take(int fd, std::size_t limit) {
        char buffer[4096];
        while (!stopping_ && received().size() < limit) {
            pollfd request{fd, POLLIN, 0};
            if (poll(&request, 1, 50) <= 0) continue;
            const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - received().size()));
            if (n <= 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            record_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void serve(std::size_t first, std::chrono::milliseconds stall, After after) {
        int fd = -1;
        while (!stopping_ && fd < 0) {
            pollfd request{listener_, POLLIN, 0};
            if (poll(&request, 1, 50) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0) return;
        take(fd, first);
        const auto resume = Clock::now() + stall;
        while (!stopping_ && (after == After::Nothing || Clock::now() < resume))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (after == After::TakeTheRest) take(fd, static_cast<std::size_t>(-1));
        if (after == After::HangUp) {
            // Unread bytes make the close a reset, as a printer switched off.
            const linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string record_;
};

// n bytes as hexadecimal text, and the bytes themselves.
std::string hexText(std::size_t n, std::string* bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    bytes->clear();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(i * 7 + i / 256);
        bytes->push_back(static_cast<char>(b));
        text += digits[b >> 4];
        text += digits[b & 15];
        text += ' ';
    }
    return text;
}

// The one line of a write that failed part-way: how many of the command's
// bytes went; false when the line is not of that form.
bool partialFailure(const std::string& err, const std::string& port, std::size_t total, std::size_t* sent) {
    const std::regex line("tavik: " + port + ": writing failed after ([0-9]+) of " + std::to_string(total) +
                          " bytes \\((WriteToNetPort|SendStringW|SendHexByStringA|SendCmd_LineFeed|"
                          "SendCmd_CutPaper) -?[0-9]+\\)\n");
    std::smatch match;
    if (!std::regex_match(err, match, line)) return false;
    *sent = std::stoul(match[1]);
    return true;
}

TEST(TavikInput, SendOfAFolderIsAUsageErrorAndSendsNothing) {
    NetworkPrinter printer;
    char folder[] = "/tmp/tavik-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const Outcome outcome = runTavik({"send", printer.port(), folder});
    rmdir(folder);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, std::string("tavik: ") + folder + ": cannot be read: Is a directory\n");
    EXPECT_EQ(printer.received(1000), "");
}

TEST(TavikInput, StandardInputThatCannotBeReadIsAUsageError) {
    // A folder as standard input: every read of it fails.
    NetworkPrinter printer;
    char folder[] = "/tmp/tavik-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string command = std::string("exec ") + TAVIK_CLI_PROGRAM + " send " + printer.port() + " - < " +
                                folder + " 2>&1";
    std::string said;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) said += buffer;
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    rmdir(folder);
    EXPECT_EQ(said, "tavik: standard input: cannot be read: Is a directory\n");
    EXPECT_EQ(printer.received(1000), "");
}

// The command's own report going nowhere is no success either.
TEST(TavikOutput, AReportThatCannotBeWrittenIsAFailure) {
    // Standard output to a full device, standard error through the pipe.
    const std::string shell =
        std::string("exec 3>&1; ") + TAVIK_CLI_PROGRAM + " --help 2>&3 >/dev/full; echo \"exit $?\"";
    std::string said;
    if (FILE* pipe = popen(shell.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) said += buffer;
        pclose(pipe);
    }
    EXPECT_EQ(said, "tavik: standard output: No space left on device\nexit 3\n");
}

TEST(TavikPartialWrite, HexToAPrinterThatHangsUpSaysHowManyWent) {
    NEED_SMALL_BUFFERS(network);
    std::string bytes;
    const std::string hex = hexText(40000, &bytes);
    StallingPrinter printer(1000, std::chrono::milliseconds(300), StallingPrinter::After::HangUp);
    const Outcome outcome = runTavik({"hex", printer.port(), hex});
    EXPECT_EQ(outcome.exitCode, 3) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
    std::size_t sent = 0;
    EXPECT_TRUE(partialFailure(outcome.err, printer.port(), 40000, &sent)) << outcome.err;
    EXPECT_GE(sent, 1000u);
    EXPECT_LT(sent, 40000u);
}

TEST(TavikPartialWrite, TextFeedAndCutToAPrinterThatHangsUpSayHowManyWent) {
    NEED_SMALL_BUFFERS(network);
    const std::string text(100000, 'x');
    StallingPrinter printer(1000, std::chrono::milliseconds(300), StallingPrinter::After::HangUp);
    const Outcome outcome = runTavik({"text", printer.port(), text, "--codepage", "437", "--feed", "3", "--cut"});
    EXPECT_EQ(outcome.exitCode, 3) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
    std::size_t sent = 0;
    EXPECT_TRUE(partialFailure(outcome.err, printer.port(), 100006, &sent)) << outcome.err;
    EXPECT_GE(sent, 1000u);
    EXPECT_LT(sent, 100006u);
}

// The library's network writes give up after the command's 10 s; a printer
// that stops reading for good makes the command say so.
TEST(TavikPartialWrite, HexToAPrinterThatStopsReadingSaysHowManyWentAndExits3) {
    NEED_SMALL_BUFFERS(network);
    std::string bytes;
    const std::string hex = hexText(40000, &bytes);
    StallingPrinter printer(1000, std::chrono::milliseconds(0), StallingPrinter::After::Nothing);
    const Outcome outcome = runTavik({"hex", printer.port(), hex});
    EXPECT_EQ(outcome.exitCode, 3) << outcome.out << outcome.err;
    EXPECT_EQ(outcome.out, "");
    std::size_t sent = 0;
    EXPECT_TRUE(partialFailure(outcome.err, printer.port(), 40000, &sent)) << outcome.err;
    EXPECT_LT(sent, 40000u);
}

// A printer that stops reading for longer than one write waits, and then
// reads again, gets every byte: the command goes on after the partial write.
TEST(TavikPartialWrite, TextToAPrinterThatPausesGoesOnAndSendsEveryByte) {
    NEED_SMALL_BUFFERS(network);
    const std::string text(60000, 'y');
    StallingPrinter printer(1000, std::chrono::milliseconds(11000), StallingPrinter::After::TakeTheRest);
    const Outcome outcome = runTavik({"text", printer.port(), text, "--codepage", "437", "--cut"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, printer.port() + ": sent 60003 bytes\n");
    std::string got;
    for (int i = 0; i < 200 && got.size() < 60003; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        got = printer.received();
    }
    EXPECT_EQ(got.size(), 60003u);
    EXPECT_TRUE(got == text + "\x1D\x56" + std::string(1, '\0'));
}

}  // namespace
