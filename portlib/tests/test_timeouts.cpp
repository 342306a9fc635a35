// The time-outs each transport gives the system, by value: what a printer's
// firmware and a caller's code count on, which a stopwatch with a generous
// bound cannot tell apart from a neighbouring value.
//
// This program is linked so that the transports' calls of the platform
// functions that carry a time-out reach the watchers below first (the
// linker's --wrap, see CMakeLists.txt).  A watcher writes down what it was
// given and goes on to the real function with the same arguments, so every
// call still reaches the real device, socket or pseudo-terminal.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/linux/device_names.h"
#include "platform/socket.h"
#include "platform/usb_devices.h"
#include "tavik.h"
#include "test_probes.h"
#include "test_pty_terminal.h"
#include "test_usb_fake_bus.h"

namespace dev = tavik::platform;

// ---- the watched calls ---------------------------------------------------------

namespace {

// The five COMMTIMEOUTS values in their order: read interval, read
// multiplier, read constant, write multiplier, write constant.
using Block = std::array<std::uint32_t, 5>;

Block blockOf(const dev::CommTimeouts& t) {
    return {t.readInterval, t.readTotalMultiplier, t.readTotalConstant, t.writeTotalMultiplier,
            t.writeTotalConstant};
}

struct Watched {
    std::mutex lock;
    std::vector<std::pair<dev::DeviceHandle, Block>> commTimeouts;
    std::vector<std::uint32_t> usbReadTimeouts;
    std::vector<std::pair<long, long>> connectWaits;   // seconds, microseconds
    std::vector<std::pair<dev::SocketHandle, int>> transferTimeouts;

    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        commTimeouts.clear();
        usbReadTimeouts.clear();
        connectWaits.clear();
        transferTimeouts.clear();
    }
};

Watched& watched() {
    static Watched w;
    return w;
}

}  // namespace

// The real functions and their watchers, under the names the linker gives
// them (the symbols are set by CMakeLists.txt).
bool realSetCommTimeouts(dev::DeviceHandle, const dev::CommTimeouts&)
    __asm__("__real_" TAVIK_SYMBOL_SET_COMM_TIMEOUTS);
std::uint32_t realReadUsb(dev::UsbHandle, void*, std::uint32_t, std::uint32_t)
    __asm__("__real_" TAVIK_SYMBOL_READ_USB);
dev::ConnectWait realWaitConnected(dev::SocketHandle, long, long)
    __asm__("__real_" TAVIK_SYMBOL_WAIT_CONNECTED);
void realSetTransferTimeouts(dev::SocketHandle, int)
    __asm__("__real_" TAVIK_SYMBOL_SET_TRANSFER_TIMEOUTS);

bool watchSetCommTimeouts(dev::DeviceHandle device, const dev::CommTimeouts& timeouts)
    __asm__("__wrap_" TAVIK_SYMBOL_SET_COMM_TIMEOUTS);
std::uint32_t watchReadUsb(dev::UsbHandle channel, void* buffer, std::uint32_t length,
                           std::uint32_t timeoutMs) __asm__("__wrap_" TAVIK_SYMBOL_READ_USB);
dev::ConnectWait watchWaitConnected(dev::SocketHandle sock, long seconds, long microseconds)
    __asm__("__wrap_" TAVIK_SYMBOL_WAIT_CONNECTED);
void watchSetTransferTimeouts(dev::SocketHandle sock, int milliseconds)
    __asm__("__wrap_" TAVIK_SYMBOL_SET_TRANSFER_TIMEOUTS);

bool watchSetCommTimeouts(dev::DeviceHandle device, const dev::CommTimeouts& timeouts) {
    {
        std::lock_guard<std::mutex> hold(watched().lock);
        watched().commTimeouts.emplace_back(device, blockOf(timeouts));
    }
    return realSetCommTimeouts(device, timeouts);
}

std::uint32_t watchReadUsb(dev::UsbHandle channel, void* buffer, std::uint32_t length,
                           std::uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> hold(watched().lock);
        watched().usbReadTimeouts.push_back(timeoutMs);
    }
    return realReadUsb(channel, buffer, length, timeoutMs);
}

dev::ConnectWait watchWaitConnected(dev::SocketHandle sock, long seconds, long microseconds) {
    {
        std::lock_guard<std::mutex> hold(watched().lock);
        watched().connectWaits.emplace_back(seconds, microseconds);
    }
    return realWaitConnected(sock, seconds, microseconds);
}

void watchSetTransferTimeouts(dev::SocketHandle sock, int milliseconds) {
    {
        std::lock_guard<std::mutex> hold(watched().lock);
        watched().transferTimeouts.emplace_back(sock, milliseconds);
    }
    realSetTransferTimeouts(sock, milliseconds);
}

namespace {

using tavik::testing::FakeUsbBus;
using tavik::testing::Terminal;
using tavik::testing::utf16;

std::vector<std::pair<dev::DeviceHandle, Block>> commTimeoutsSet() {
    std::lock_guard<std::mutex> hold(watched().lock);
    return watched().commTimeouts;
}

// The one block handed to the device since the last clear, which the device
// then also reports as its own.
Block theOneBlockSet() {
    const auto set = commTimeoutsSet();
    EXPECT_EQ(set.size(), 1u);
    if (set.size() != 1) return {};
    dev::CommTimeouts held;
    if (dev::getCommTimeouts(set[0].first, &held)) {
        EXPECT_EQ(blockOf(held), set[0].second) << "the device holds other time-outs";
    }
    return set[0].second;
}

class TimeOuts : public ::testing::Test {
protected:
    void SetUp() override { watched().clear(); }
    void TearDown() override {
        while (CloseCom(0) != 0) {
        }
        while (CloseUsb(0) != 0) {
        }
        while (CloseNetPor(0) != -2) {
        }
        dev::setDeviceDirectory("");
    }
};

// ---- serial ----------------------------------------------------------------------

TEST_F(TimeOuts, SerialPortsOpenedByNameReadTwoMsPerByteAndTwentyMore) {
    const Block named = {0, 2, 20, 0, 0};
    Terminal printer;
    ASSERT_FALSE(printer.path.empty());
    const std::u16string name = utf16(printer.path);

    ASSERT_EQ(OpenComW(name.c_str(), 9600, 0, 8, 1, 0), 1);
    EXPECT_EQ(theOneBlockSet(), named) << "OpenComW";
    ASSERT_NE(CloseCom(1), 0);

    watched().clear();
    const int handle = OpenComA(printer.path.c_str(), 9600);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(theOneBlockSet(), named) << "OpenComA";
    ASSERT_EQ(commTimeoutsSet().size(), 1u);
    EXPECT_EQ(commTimeoutsSet()[0].first, handle);   // on the handle the caller gets
    close(handle);

    watched().clear();
    EXPECT_EQ(comportwrite(name.c_str(), 9600, 0, 8, 1, 0, 3, "abc"), 0);
    EXPECT_EQ(theOneBlockSet(), named) << "comportwrite";

    // Line settings out of range are refused only after the time-outs are set.
    watched().clear();
    EXPECT_EQ(OpenComW(name.c_str(), 9600, 0, 9, 1, 0), -12);
    EXPECT_EQ(theOneBlockSet(), named) << "OpenComW with 9 data bits";
}

TEST_F(TimeOuts, SerialPortsOpenedByNumberReadWithTheCallersConstantAlone) {
    Terminal printer;
    tavik::testing::LinkFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_FALSE(folder.link("ttyS3", printer).empty());   // COM4
    dev::setDeviceDirectory(folder.path());

    const struct {
        int timeout;
        Block block;
    } cases[] = {
        {150, {0, 0, 150, 0, 0}},
        {0, {0, 0, 0, 0, 0}},                  // a read waits for every byte
        {65536, {0, 0, 65536, 0, 0}},
        {-1, {0, 0, 0xFFFFFFFFu, 0, 0}},       // taken as unsigned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        watched().clear();
        ASSERT_EQ(OpenCOM(4, 9600, c.timeout), 1);
        EXPECT_EQ(theOneBlockSet(), c.block);
        EXPECT_NE(CloseCom(1), 0);
    }
}

// ---- parallel --------------------------------------------------------------------

TEST_F(TimeOuts, ParallelPortsReadTwentyMsPerByteAndTwentyAndWriteOneMsPerByteAndTwoSeconds) {
    const Block lpt = {0, 20, 20, 1, 2000};
    Terminal printer;
    ASSERT_FALSE(printer.path.empty());

    const int narrow = OpenLptA(printer.path.c_str());
    ASSERT_GE(narrow, 1);
    EXPECT_EQ(theOneBlockSet(), lpt) << "OpenLptA";
    EXPECT_EQ(CloseLpt(narrow), 1);

    watched().clear();
    const int wide = OpenLptW(utf16(printer.path).c_str());
    ASSERT_GE(wide, 1);
    EXPECT_EQ(theOneBlockSet(), lpt) << "OpenLptW";
    EXPECT_EQ(CloseLpt(wide), 1);

    watched().clear();
    EXPECT_EQ(Lptportwrite(utf16(printer.path).c_str(), 3, "abc"), 0);
    EXPECT_EQ(theOneBlockSet(), lpt) << "Lptportwrite";
}

// ---- USB -------------------------------------------------------------------------

TEST_F(TimeOuts, UsbReadsWaitAsLongAsTheirOpenCallSays) {
    FakeUsbBus bus;
    const auto& printer = bus.plug(0x0483, 0x5740);
    const struct {
        const char* open;
        int (*call)();
        std::uint32_t timeout;
    } cases[] = {
        {"OpenUsb", [] { return OpenUsb(); }, 1000},
        {"OpenUsbTO 250", [] { return OpenUsbTO(250); }, 250},
        {"OpenUsbTO 0", [] { return OpenUsbTO(0); }, 0},                   // no limit
        {"OpenUsbTO -1", [] { return OpenUsbTO(-1); }, 0xFFFFFFFFu},       // timed, no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open);
        watched().clear();
        const int port = c.call();
        ASSERT_EQ(port, 1);
        // The printer has answered already, so no read has to wait.
        printer.send("R");
        char buffer[4];
        EXPECT_EQ(ReadUsb(port, buffer, sizeof buffer), 1);
        {
            std::lock_guard<std::mutex> hold(watched().lock);
            EXPECT_EQ(watched().usbReadTimeouts, std::vector<std::uint32_t>{c.timeout});
        }
        EXPECT_NE(CloseUsb(port), 0);
    }

    // A port opened by ids has no read channel: its reads reach no device.
    watched().clear();
    ASSERT_EQ(OpenUsbEx(0x0483, 0x5740), 1);
    char buffer[4];
    EXPECT_EQ(ReadUsb(1, buffer, sizeof buffer), 0);
    std::lock_guard<std::mutex> hold(watched().lock);
    EXPECT_TRUE(watched().usbReadTimeouts.empty());
}

// ---- network ---------------------------------------------------------------------

// A TCP socket on 127.0.0.1 with a free port of its own; listening, or (when
// not) refusing every connection.
class Listener {
public:
    explicit Listener(bool listening) {
        fd_ = listening ? tavik::testing::listenOnLoopback(4, &port_) : tavik::testing::bindOnLoopback(&port_);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

constexpr unsigned int kLoopback = 0x7F000001;

TEST_F(TimeOuts, TheConnectWaitIsTheTimeOutInSecondsAndMicroseconds) {
    ASSERT_EQ(InitNetSev(), 1);
    Listener refusing(false);
    ASSERT_NE(refusing.port(), 0);
    const struct {
        int timeout;
        long seconds, microseconds;
        int result;
    } cases[] = {
        {2500, 2, 500000, -3},
        {999, 0, 999000, -3},
        {1000, 1, 0, -3},
        {0, 0, 0, -3},
        {-1500, -1, -500000, -4},   // signed division; cannot be waited for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout);
        watched().clear();
        EXPECT_EQ(ConnectNetPort(kLoopback, refusing.port(), c.timeout), c.result);
        EXPECT_EQ(ConnectNetPortEx(127, 0, 0, 1, refusing.port(), c.timeout), c.result);
        std::lock_guard<std::mutex> hold(watched().lock);
        const std::vector<std::pair<long, long>> both(2, {c.seconds, c.microseconds});
        EXPECT_EQ(watched().connectWaits, both);
        EXPECT_TRUE(watched().transferTimeouts.empty());   // nothing was connected
    }
    EXPECT_EQ(CloseNetServ(), 1);
}

TEST_F(TimeOuts, AConnectionSendsAndReceivesWithTheWholeTimeOut) {
    ASSERT_EQ(InitNetSev(), 1);
    Listener printer(true);
    ASSERT_NE(printer.port(), 0);
    ASSERT_EQ(ConnectNetPort(kLoopback, printer.port(), 2500), 1);

    std::vector<std::pair<dev::SocketHandle, int>> set;
    {
        std::lock_guard<std::mutex> hold(watched().lock);
        set = watched().transferTimeouts;
    }
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].second, 2500);
    // The socket itself holds 2.5 s both ways.
    for (int option : {SO_SNDTIMEO, SO_RCVTIMEO}) {
        timeval held{};
        socklen_t length = sizeof held;
        ASSERT_EQ(getsockopt(static_cast<int>(set[0].first), SOL_SOCKET, option, &held, &length), 0);
        EXPECT_EQ(held.tv_sec, 2) << option;
        EXPECT_EQ(held.tv_usec, 500000) << option;
    }
    EXPECT_EQ(CloseNetPor(1), 1);
    EXPECT_EQ(CloseNetServ(), 1);
}

}  // namespace
