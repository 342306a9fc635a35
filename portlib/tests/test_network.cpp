// The network transport against real TCP listeners on loopback addresses that
// the tests start and stop themselves.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tavik.h"
#include "test_probes.h"

// Every send the library makes passes through here, so a test can see how a
// long write was cut into pieces.  The bytes still go through the real send.
namespace {
std::mutex g_sendLogLock;
std::vector<std::size_t> g_sendLog;
std::atomic<bool> g_logSends{false};
}  // namespace

extern "C" ssize_t send(int fd, const void* data, size_t length, int flags) {
    using SendFn = ssize_t (*)(int, const void*, size_t, int);
    static const SendFn realSend = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "send"));
    if (g_logSends) {
        std::lock_guard<std::mutex> hold(g_sendLogLock);
        g_sendLog.push_back(length);
    }
    return realSend(fd, data, length, flags);
}

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

unsigned int ipv4(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return ntohl(a.s_addr);
}

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        reset(other.fd_);
        other.fd_ = -1;
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A TCP socket bound to a loopback address on a free port; listening unless
// asked not to (a bound socket that does not listen refuses connections).
class Printer {
public:
    explicit Printer(const char* address = "127.0.0.1", bool listening = true, int backlog = 8) {
        sock_.reset(listening ? tavik::testing::listenOnLoopback(backlog, &port_, ipv4(address))
                              : tavik::testing::bindOnLoopback(&port_, ipv4(address)));
    }

    int port() const { return port_; }

    // The next connection made to this printer, or an invalid Fd after 5 s.
    Fd accept() {
        return Fd(tavik::testing::acceptWithin(sock_.get(), 5000));
    }

private:
    Fd sock_;
    int port_ = 0;
};

// Everything the peer sends until it closes.
std::string receiveAll(int fd) {
    std::string all;
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return all;
        all.append(buffer, static_cast<size_t>(got));
    }
}

std::string receiveSome(int fd, size_t wanted) {
    std::string got(wanted, '\0');
    size_t have = 0;
    while (have < wanted) {
        const ssize_t n = recv(fd, &got[have], wanted - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    got.resize(have);
    return got;
}

std::string pattern(size_t length) {
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    return data;
}

class NetworkPort : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitNetSev(), TAVIK_NET_SOCKETS_READY); }
    void TearDown() override {
        while (CloseNetPor(0) != -2) {
        }
        EXPECT_EQ(CloseNetServ(), TAVIK_NET_SOCKETS_RELEASED);
    }

    // Connects to the printer on 127.0.0.1, checks that it sees the
    // connection and returns the port number and the printer's side.
    int connectTo(Printer& printer, Fd* peer, int timeoutMs = 2000) {
        const int port = ConnectNetPort(ipv4("127.0.0.1"), printer.port(), timeoutMs);
        *peer = printer.accept();
        return port;
    }
};

TEST_F(NetworkPort, BothConnectFormsReachTheSameAddressAndPort) {
    // Octets and the port are taken modulo 256 and 65536; a printer bound to
    // 127.1.2.3 only is reached just when the octets arrive in their order.
    Printer printer("127.1.2.3");
    ASSERT_NE(printer.port(), 0);
    const int p = printer.port();
    struct Case {
        const char* what;
        std::function<int()> connect;
    };
    const Case cases[] = {
        {"address in one word", [p] { return ConnectNetPort(0x7F010203u, p, 2000); }},
        {"octets", [p] { return ConnectNetPortEx(127, 1, 2, 3, p, 2000); }},
        {"octets above 255", [p] { return ConnectNetPortEx(127 + 256, 1 + 512, 2 + 1024, 3 + 256, p, 2000); }},
        {"negative octets", [p] { return ConnectNetPortEx(127 - 256, 1 - 256, 2, 3, p, 2000); }},
        {"port above 65535", [p] { return ConnectNetPort(0x7F010203u, p + 65536, 2000); }},
        {"negative port", [p] { return ConnectNetPort(0x7F010203u, p - 3 * 65536, 2000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.connect();
        EXPECT_EQ(port, 1);
        Fd peer = printer.accept();
        EXPECT_GE(peer.get(), 0);
        EXPECT_EQ(WriteToNetPort(port, "ok", 2), 2);
        EXPECT_EQ(receiveSome(peer.get(), 2), "ok");
        EXPECT_EQ(CloseNetPor(port), TAVIK_NET_CLOSED);
    }
    // The wrong byte order would go to 3.2.1.127, where nothing listens.
    EXPECT_EQ(ConnectNetPort(0x0302017Fu, p, 500), TAVIK_NET_NOT_CONNECTED);
}

TEST_F(NetworkPort, BytesFlowBothWaysAndAClosedPrinterReadsAsZero) {
    Printer printer;
    Fd peer;
    const int port = connectTo(printer, &peer);
    ASSERT_EQ(port, 1);

    EXPECT_EQ(WriteToNetPort(port, "\x1b@hello", 7), 7);
    EXPECT_EQ(receiveSome(peer.get(), 7), "\x1b@hello");

    ASSERT_EQ(::send(peer.get(), "\x12\x34\x00\x56", 4, 0), 4);
    char buffer[16] = {};
    int got = 0;
    while (got < 4) {
        const int n = ReadFromNetPort(port, buffer + got, static_cast<int>(sizeof buffer) - got);
        ASSERT_GT(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(buffer, 4), std::string("\x12\x34\x00\x56", 4));

    peer.reset();
    EXPECT_EQ(ReadFromNetPort(port, buffer, sizeof buffer), 0);
    EXPECT_EQ(CloseNetPor(port), TAVIK_NET_CLOSED);
}

TEST_F(NetworkPort, NumbersFollowTheTableAcrossCloses) {
    Printer printer;
    Fd first, second, third;
    EXPECT_EQ(WriteToNetPort(0, "x", 1), TAVIK_NET_UNKNOWN_PORT);   // empty table
    EXPECT_EQ(ReadFromNetPort(0, nullptr, 0), TAVIK_NET_UNKNOWN_PORT);
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_UNKNOWN_PORT);

    ASSERT_EQ(connectTo(printer, &first), 1);
    ASSERT_EQ(connectTo(printer, &second), 2);
    EXPECT_EQ(WriteToNetPort(0, "0", 1), 1);     // 0 is the newest connection
    EXPECT_EQ(receiveSome(second.get(), 1), "0");
    for (int unknown : {3, 4, -1, -2}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(WriteToNetPort(unknown, "x", 1), TAVIK_NET_UNKNOWN_PORT);
        EXPECT_EQ(ReadFromNetPort(unknown, nullptr, 0), TAVIK_NET_UNKNOWN_PORT);
        EXPECT_EQ(CloseNetPor(unknown), TAVIK_NET_UNKNOWN_PORT);
    }

    EXPECT_EQ(CloseNetPor(1), TAVIK_NET_CLOSED);
    EXPECT_EQ(receiveAll(first.get()), "");      // the first printer saw the close
    EXPECT_EQ(WriteToNetPort(1, "1", 1), 1);     // the second is number 1 now
    EXPECT_EQ(receiveSome(second.get(), 1), "1");
    EXPECT_EQ(WriteToNetPort(2, "2", 1), TAVIK_NET_UNKNOWN_PORT);

    ASSERT_EQ(connectTo(printer, &third), 2);
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_CLOSED);   // closes the third
    EXPECT_EQ(receiveAll(third.get()), "");
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_CLOSED);   // and then the second
    EXPECT_EQ(receiveAll(second.get()), "");
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_UNKNOWN_PORT);
}

TEST_F(NetworkPort, RefusedAndSilentPrintersGiveMinusThree) {
    // Nothing listens on a bound socket: the refusal comes back at once, long
    // before the time-out.
    Printer refusing("127.0.0.1", /*listening=*/false);
    auto start = Clock::now();
    EXPECT_EQ(ConnectNetPort(ipv4("127.0.0.1"), refusing.port(), 20000), TAVIK_NET_NOT_CONNECTED);
    EXPECT_LT(msSince(start), 10000);
    EXPECT_EQ(ConnectNetPortEx(127, 0, 0, 1, refusing.port(), 20000), TAVIK_NET_NOT_CONNECTED);

    // A printer whose queue of pending connections is full never answers the
    // handshake; the wait lasts the whole time-out, seconds and milliseconds.
    Printer silent("127.0.0.1", /*listening=*/true, /*backlog=*/0);
    std::vector<Fd> filling;
    for (int i = 0; i < 4; ++i) {
        Fd f(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(silent.port()));
        to.sin_addr.s_addr = htonl(ipv4("127.0.0.1"));
        connect(f.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        filling.push_back(std::move(f));
    }
    usleep(100 * 1000);
    start = Clock::now();
    EXPECT_EQ(ConnectNetPort(ipv4("127.0.0.1"), silent.port(), 1250), TAVIK_NET_NOT_CONNECTED);
    const long long waited = msSince(start);
    EXPECT_GE(waited, 1200);
    EXPECT_LT(waited, 10000);

    // A negative time-out cannot be waited for.
    EXPECT_EQ(ConnectNetPort(ipv4("127.0.0.1"), silent.port(), -1500), TAVIK_NET_WAIT_FAILED);

    // Nothing was added by any failed connect.
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_UNKNOWN_PORT);
}

TEST_F(NetworkPort, TheTimeOutBoundsReadsAndSends) {
    Printer printer;
    Fd peer;
    const int port = connectTo(printer, &peer, 400);
    ASSERT_EQ(port, 1);

    char buffer[8];
    auto start = Clock::now();
    EXPECT_EQ(ReadFromNetPort(port, buffer, sizeof buffer), TAVIK_NET_TRANSFER_FAILED);   // the printer says nothing
    long long waited = msSince(start);
    EXPECT_GE(waited, 350);
    EXPECT_LT(waited, 10000);

    // The printer takes nothing: sends fill the buffers, then one gives up.
    const std::string block(1 << 20, 'z');
    int result = 0;
    for (int i = 0; i < 256 && result >= 0; ++i) {
        start = Clock::now();
        result = WriteToNetPort(port, block.data(), static_cast<int>(block.size()));
    }
    EXPECT_EQ(result, -1);
    waited = msSince(start);
    EXPECT_GE(waited, 350);
    EXPECT_LT(waited, 10000);
}

TEST_F(NetworkPort, ASendToAClosedConnectionFailsWithoutKillingTheCaller) {
    Printer printer;
    Fd peer;
    const int port = connectTo(printer, &peer);
    ASSERT_EQ(port, 1);
    // Close with a reset so that the next sends meet a dead connection.
    linger hard{1, 0};
    setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    peer.reset();

    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = WriteToNetPort(port, "data", 4);
        usleep(10 * 1000);
    }
    EXPECT_EQ(result, -1);
    // The first failure reports the reset; later sends meet a broken pipe.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WriteToNetPort(port, "more", 4), TAVIK_NET_TRANSFER_FAILED);
    EXPECT_EQ(CloseNetPor(port), TAVIK_NET_CLOSED);
}

TEST_F(NetworkPort, OneCallWriteSendsEverythingInPiecesOfAtMost65535) {
    struct Case {
        unsigned int length;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {0, {}},
        {65535, {65535}},
        {200000, {65535, 65535, 65535, 3395}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Printer printer;
        const std::string data = pattern(c.length);
        auto received = std::async(std::launch::async, [&printer] {
            Fd peer = printer.accept();
            return receiveAll(peer.get());
        });
        {
            std::lock_guard<std::mutex> hold(g_sendLogLock);
            g_sendLog.clear();
        }
        g_logSends = true;
        // The one-call write starts and ends the socket service itself.
        const int result = Netportwrite(ipv4("127.0.0.1"), printer.port(), 2000, c.length, data.data());
        g_logSends = false;
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(received.get() == data);
        std::lock_guard<std::mutex> hold(g_sendLogLock);
        // A send may take less than its piece; then the rest follows in
        // further sends, which is why only full takes are compared exactly.
        std::size_t total = 0;
        for (std::size_t piece : g_sendLog) {
            EXPECT_LE(piece, 65535u);
            total += piece;
        }
        EXPECT_GE(total, c.length);
        if (g_sendLog.size() == c.pieces.size()) {
            EXPECT_EQ(g_sendLog, c.pieces);
        }
    }
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_UNKNOWN_PORT);   // nothing left behind
}

TEST_F(NetworkPort, OneCallWriteToAClosedPortLeavesTheTableAsItWas) {
    Printer printer;
    Fd peer;
    ASSERT_EQ(connectTo(printer, &peer), 1);

    Printer refusing("127.0.0.1", /*listening=*/false);
    EXPECT_EQ(Netportwrite(ipv4("127.0.0.1"), refusing.port(), 2000, 3, "abc"), TAVIK_NET_NO_CONNECTION);

    EXPECT_EQ(WriteToNetPort(2, "x", 1), TAVIK_NET_UNKNOWN_PORT);
    EXPECT_EQ(WriteToNetPort(0, "y", 1), 1);     // still the first connection
    EXPECT_EQ(receiveSome(peer.get(), 1), "y");
}

TEST_F(NetworkPort, OneCallWriteReportsAPrinterThatStopsTakingData) {
    // The printer accepts the connection and then neither reads nor closes:
    // once the buffers are full a send times out and the write gives up.
    Printer printer;
    const std::string data = pattern(64u << 20);
    Fd peer;
    auto accepted = std::async(std::launch::async, [&printer] { return printer.accept(); });
    const int result = Netportwrite(ipv4("127.0.0.1"), printer.port(), 300,
                                    static_cast<unsigned int>(data.size()), data.data());
    peer = accepted.get();
    EXPECT_EQ(result, -3);
    EXPECT_EQ(CloseNetPor(0), TAVIK_NET_UNKNOWN_PORT);
}

}  // namespace
