// The command helpers through the transports: a printer listening on a
// loopback TCP port, serial and parallel printers on the far side of a pty,
// and a USB printer on the fake bus whose device node is a pty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavik.h"
#include "test_usb_fake_bus.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Everything that arrives on fd: the `expected` bytes however long a loaded
// machine takes to pass them on (within 10 s), then whatever follows within
// `quietMs` of the last byte.
Bytes drain(int fd, int quietMs = 300, size_t expected = 0) {
    Bytes got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, got.size() < expected ? 10000 : quietMs) <= 0) break;
        unsigned char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// The printer's side of every helper, and what it must receive.
struct Step {
    const char* what;
    int (*send)(int portType, int port);
    Bytes received;
};

const Step kSteps[] = {
    {"text", [](int t, int p) { return SendStringA(t, p, "ABC"); }, {'A', 'B', 'C'}},
    {"wide text", [](int t, int p) { return SendStringW(t, p, u"\u00E9\u4E2D", 65001); },
     {0xC3, 0xA9, 0xE4, 0xB8, 0xAD}},
    {"hex", [](int t, int p) { return SendHexByStringA(t, p, "1B 40\r\n123"); }, {0x1B, 0x40, 0x12, 0x03}},
    {"wide hex", [](int t, int p) { return SendHexByStringW(t, p, u"1D 56 00"); }, {0x1D, 0x56, 0x00}},
    {"cut", [](int t, int p) { return SendCmd_CutPaper(t, p, 1); }, {0x1D, 0x56, 0x01}},
    {"feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, 3); }, {0x0A, 0x0A, 0x0A}},
};

// ---- network --------------------------------------------------------------

class NetworkPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        tcpPort_ = ntohs(a.sin_port);
        ASSERT_EQ(InitNetSev(), TAVIK_NET_SOCKETS_READY);
    }
    void TearDown() override {
        for (int fd : printers_) close(fd);
        close(listener_);
        CloseNetServ();
    }
    // Connects the library and returns the printer's end of the connection.
    int connectPort(int* portNumber) {
        *portNumber = ConnectNetPortEx(127, 0, 0, 1, tcpPort_, 2000);
        if (*portNumber < 1) return -1;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) printers_.push_back(fd);
        return fd;
    }

    int listener_ = -1;
    int tcpPort_ = 0;
    std::vector<int> printers_;
};

TEST_F(NetworkPrinter, ReceivesEachHelpersBytes) {
    int port = 0;
    const int printer = connectPort(&port);
    ASSERT_GE(printer, 0);
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.send(PORT_NET, port), static_cast<int>(step.received.size()));
        EXPECT_EQ(drain(printer, 100, step.received.size()), step.received);
    }
    EXPECT_EQ(CloseNetPor(port), TAVIK_NET_CLOSED);
}

TEST_F(NetworkPrinter, PortNumbersAndUnknownPortsAreTheTransports) {
    int first = 0;
    int second = 0;
    const int printer1 = connectPort(&first);
    const int printer2 = connectPort(&second);
    ASSERT_GE(printer1, 0);
    ASSERT_GE(printer2, 0);
    EXPECT_EQ(SendStringA(PORT_NET, 0, "last"), 4);        // 0: the last port opened
    EXPECT_EQ(SendStringA(PORT_NET, 1, "first"), 5);
    EXPECT_EQ(drain(printer2, 100, 4), (Bytes{'l', 'a', 's', 't'}));
    EXPECT_EQ(drain(printer1, 100, 5), (Bytes{'f', 'i', 'r', 's', 't'}));

    // An unknown port number is the network transport's own failure.
    EXPECT_EQ(SendStringA(PORT_NET, 3, "x"), -2);
    EXPECT_EQ(SendCmd_CutPaper(PORT_NET, 3, 0), -2);
    // A wrong port type reaches no printer.
    EXPECT_EQ(SendStringA(5, 1, "nothing"), TAVIK_HELPER_UNKNOWN_PORT_TYPE);
    EXPECT_EQ(SendHexByStringA(PORT_NET, 1, "1B,40"), TAVIK_HELPER_NO_BYTES);
    EXPECT_TRUE(drain(printer1, 100).empty());
    CloseNetPor(0);
    CloseNetPor(0);
}

// ---- serial -----------------------------------------------------------------

// A printer on the far side of a raw pty.
class PtyPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        char name[128];
        termios raw{};
        cfmakeraw(&raw);
        ASSERT_EQ(openpty(&master_, &slave_, name, &raw, nullptr), 0);
        path_ = name;
    }
    void TearDown() override {
        close(slave_);
        close(master_);
    }
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

using SerialPrinter = PtyPrinter;
using ParallelPrinter = PtyPrinter;

TEST_F(SerialPrinter, ReceivesEachHelpersBytesAndPort65537IsPort1) {
    const std::u16string name(path_.begin(), path_.end());
    const int port = OpenComW(name.c_str(), 9600, 0, 8, 1, 0);
    ASSERT_EQ(port, 1);
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.send(PORT_COM, 65537), static_cast<int>(step.received.size()));
        EXPECT_EQ(drain(master_, 100, step.received.size()), step.received);
    }
    // 65538 narrows to port 2, which is not open: the serial transport's 0.
    EXPECT_EQ(SendStringA(PORT_COM, 65538, "x"), 0);
    EXPECT_TRUE(drain(master_, 100).empty());
    EXPECT_NE(CloseCom(1), TAVIK_COM_NOT_CLOSED);
}

TEST_F(ParallelPrinter, ReceivesEachHelpersBytes) {
    const int port = OpenLptA(path_.c_str());
    ASSERT_EQ(port, 1);
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.send(PORT_LPT, port), static_cast<int>(step.received.size()));
        EXPECT_EQ(drain(master_, 100, step.received.size()), step.received);
    }
    // A port number that is not open is the parallel transport's 0.
    EXPECT_EQ(SendStringA(PORT_LPT, 2, "x"), 0);
    EXPECT_TRUE(drain(master_, 100).empty());
    CloseLpt(port);
}

// ---- USB --------------------------------------------------------------------

TEST(UsbPrinter, ReceivesEachHelpersBytes) {
    tavik::testing::FakeUsbBus bus;
    auto& printer = bus.plug(0x0483, 0x5740);
    const int port = OpenUsb();
    ASSERT_EQ(port, 1);
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.send(PORT_USB, port), static_cast<int>(step.received.size()));
        EXPECT_EQ(drain(printer.master, 100, step.received.size()), step.received);
    }
    // A port number that is not open is the USB transport's failure.
    EXPECT_EQ(SendCmd_CutPaper(PORT_USB, 2, 0), -1);
    EXPECT_TRUE(drain(printer.master, 100).empty());
    CloseUsb(port);
}

}  // namespace
