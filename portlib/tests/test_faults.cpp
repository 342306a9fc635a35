// Printers that go away in the middle of a transfer: a serial or parallel
// peer whose terminal is hung up, a network printer that resets the
// connection, a USB printer whose node disappears after the open.  Each call must come back
// with its documented result (no hang, no signal), the bytes the printer got
// before it went must be exactly the start of what was sent, and the port
// tables must stay consistent.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tavik.h"
#include "test_probes.h"
#include "test_pty_terminal.h"
#include "test_usb_fake_bus.h"

namespace {

using namespace std::chrono_literals;
using tavik::testing::readAtLeast;
using tavik::testing::Terminal;
using tavik::testing::utf16;

// Bytes that differ from their neighbours, so that a lost or repeated piece
// shows.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

bool isPrefix(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// Runs fn on a thread and waits for it with a generous bound; a hang fails
// the test instead of stopping the suite.
template <typename Fn>
auto bounded(Fn fn, std::chrono::seconds limit = 30s) {
    auto result = std::async(std::launch::async, fn);
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not come back within " << limit.count() << " s";
        std::abort();   // the call is stuck: nothing else can be trusted
    }
    return result.get();
}

// A transport whose printer sits on a pseudo-terminal, and the results its
// calls give once that printer has hung up.
struct HangUpCase {
    const char* name;
    int (*open)(const std::string& path);
    int (*write)(int port, const std::string& data);
    int (*read)(int port);   // null: reads are not checked on this transport
    int (*close)(int port);
    int (*oneCallWrite)(const std::string& path, const std::string& data);
    int nothingMoved;        // write (and read) on the port once the printer has gone
    int closed, notClosed;   // the first close, and a second one
    int oneCallFailed;       // the one-call write whose printer goes away
    bool numbersRestart;     // the one-call write leaves no entry: the next open is 1
};

const HangUpCase kHangUpCases[] = {
    {"serial",
     [](const std::string& path) { return OpenComW(utf16(path).c_str(), 9600, 0, 8, 1, 0); },
     [](int port, const std::string& data) {
         return WriteCom(static_cast<unsigned short>(port), data.data(), static_cast<unsigned int>(data.size()));
     },
     [](int port) {
         char buffer[16];
         return ReadCom(static_cast<unsigned short>(port), buffer, sizeof buffer);
     },
     [](int port) { return CloseCom(static_cast<unsigned short>(port)); },
     [](const std::string& path, const std::string& data) {
         return comportwrite(utf16(path).c_str(), 115200, 0, 8, 1, 0, static_cast<unsigned int>(data.size()),
                             data.data());
     },
     TAVIK_COM_NOTHING_MOVED, TAVIK_COM_CLOSED, TAVIK_COM_NOT_CLOSED, TAVIK_COM_WRITE_STALLED, true},
    {"parallel",
     [](const std::string& path) { return OpenLptA(path.c_str()); },
     [](int port, const std::string& data) {
         return WriteLpt(port, data.data(), static_cast<unsigned int>(data.size()));
     },
     nullptr,
     [](int port) { return CloseLpt(port); },
     [](const std::string& path, const std::string& data) {
         return Lptportwrite(utf16(path).c_str(), static_cast<unsigned int>(data.size()), data.data());
     },
     TAVIK_LPT_NOTHING_MOVED, TAVIK_LPT_CLOSED, TAVIK_LPT_NOT_CLOSED, TAVIK_LPT_WRITE_STALLED, false},
};

// Failures name the case, not its bytes.
void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUp : public ::testing::TestWithParam<HangUpCase> {};

// The printer takes at least 4 KiB of a write far larger than the terminal
// buffers, then hangs up; what it took.
std::future<std::string> takeSomeThenHangUp(Terminal& peer) {
    return std::async(std::launch::async, [&peer] {
        std::string got = readAtLeast(peer.master, 4096);
        peer.hangUp();
        return got;
    });
}

TEST_P(HangUp, PeerThatHangsUpMidWriteFailsTheWriteAndKeepsWhatArrived) {
    const HangUpCase& c = GetParam();
    const std::string data = pattern(1 << 20);   // far more than the terminal buffers
    // The port stays an entry of its table: writes (and reads) move nothing,
    // and it closes once.
    {
        Terminal peer;
        ASSERT_FALSE(peer.path.empty());
        const int port = c.open(peer.path);
        ASSERT_GE(port, 1);
        auto printer = takeSomeThenHangUp(peer);
        const int written = bounded([&] { return c.write(port, data); });
        const std::string got = printer.get();
        EXPECT_EQ(written, 0);   // a failed transfer, not a time-out
        EXPECT_GE(got.size(), 4096u);
        EXPECT_TRUE(isPrefix(got, data));
        EXPECT_EQ(c.write(port, "x"), c.nothingMoved);
        if (c.read != nullptr) {
            EXPECT_EQ(c.read(port), c.nothingMoved);
        }
        EXPECT_EQ(c.close(port), c.closed);
        EXPECT_EQ(c.close(port), c.notClosed);   // nothing open is left under the number
    }
    // The one-call write stops with its own failure.
    {
        Terminal peer;
        auto printer = takeSomeThenHangUp(peer);
        const int result = bounded([&] { return c.oneCallWrite(peer.path, data); });
        EXPECT_EQ(result, c.oneCallFailed);
        EXPECT_TRUE(isPrefix(printer.get(), data));
        if (c.numbersRestart) {   // no port was left behind: the next one is number 1
            Terminal next;
            const int port = c.open(next.path);
            EXPECT_EQ(port, 1);
            c.close(port);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fault, HangUp, ::testing::ValuesIn(kHangUpCases),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

// A loopback printer that takes `before` bytes and then resets the
// connection (an abortive close: RST instead of FIN).
class ResettingPrinter {
public:
    explicit ResettingPrinter(std::size_t before) {
        listener_ = tavik::testing::listenOnLoopback(4, &port_);
        if (port_ == 0) {
            close(listener_);
            throw std::runtime_error("no loopback listener");
        }
        received_ = std::async(std::launch::async, [this, before] {
            const int peer = tavik::testing::acceptWithin(listener_, 10000);
            if (peer < 0) return std::string();
            std::string got = readAtLeast(peer, before);
            linger hard{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            close(peer);
            return got;
        });
    }
    ~ResettingPrinter() {
        if (received_.valid()) received_.wait();
        close(listener_);
    }
    int port() const { return port_; }
    std::string received() { return received_.get(); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::future<std::string> received_;
};

constexpr unsigned int kLoopback = 0x7F000001;

TEST(NetworkFault, ResetInTheMiddleOfTheOneCallWriteGivesMinusThree) {
    const std::string data = pattern(32u << 20);   // more than both socket buffers hold
    ResettingPrinter printer(256 * 1024);
    const int result = bounded([&] {
        return Netportwrite(kLoopback, printer.port(), 5000, static_cast<unsigned int>(data.size()),
                            data.data());
    });
    const std::string got = printer.received();
    EXPECT_EQ(result, -3);
    EXPECT_GE(got.size(), 256u * 1024);
    EXPECT_TRUE(isPrefix(got, data));
    // The connection is gone from the table: the next port is number 1 again.
    ResettingPrinter next(1);
    const int port = ConnectNetPort(kLoopback, next.port(), 5000);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(WriteToNetPort(port, "x", 1), 1);
    EXPECT_EQ(CloseNetPor(port), TAVIK_NET_CLOSED);
}

TEST(NetworkFault, ResetUnderAnOpenPortFailsTransfersUntilItIsClosed) {
    const std::string data = pattern(32u << 20);   // more than both socket buffers hold
    ResettingPrinter printer(4096);
    const int port = ConnectNetPort(kLoopback, printer.port(), 2000);
    ASSERT_EQ(port, 1);
    // Sends go on from where the last one ended until the reset reaches this
    // side; nothing raises SIGPIPE.
    int last = 0;
    std::size_t sent = 0;
    while (sent < data.size()) {
        last = bounded([&] {
            return WriteToNetPort(port, data.data() + sent, static_cast<int>(data.size() - sent));
        });
        if (last <= 0) break;
        sent += static_cast<std::size_t>(last);
    }
    EXPECT_EQ(last, -1);
    const std::string got = printer.received();
    EXPECT_GE(got.size(), 4096u);
    EXPECT_TRUE(isPrefix(got, data));
    char buffer[64];
    EXPECT_LE(ReadFromNetPort(port, buffer, sizeof buffer), 0);
    CloseNetPor(port);
    EXPECT_EQ(CloseNetPor(port), TAVIK_NET_UNKNOWN_PORT);   // the entry went with the close
}

TEST(UsbFault, NodeThatVanishesAfterTheOpenFailsWritesWithoutClosingThePort) {
    tavik::testing::FakeUsbBus bus;
    auto& printer = bus.plug(0x0483, 0x5740);
    const int port = OpenUsb();
    ASSERT_EQ(port, 1);
    ASSERT_EQ(WriteUsb(port, "before", 6), 6);
    EXPECT_EQ(printer.receive(), "before");

    // Unplugged: the node is gone and the device hangs up.
    tavik::testing::FakeUsbBus::removeNode(printer);
    printer.hangUp();

    const std::string data = pattern(200000);
    EXPECT_EQ(bounded([&] { return WriteUsb(port, data.data(), static_cast<unsigned int>(data.size())); }),
              0);
    char buffer[16];
    EXPECT_EQ(bounded([&] { return ReadUsb(port, buffer, sizeof buffer); }), 0);
    EXPECT_EQ(WriteUsb(port, "x", 1), TAVIK_USB_WRITE_FAILED);   // still the same port: a failed write, not -1
    CloseUsb(port);
    EXPECT_EQ(WriteUsb(port, "x", 1), TAVIK_USB_UNKNOWN_PORT);   // now it designates nothing
    // Still listed but not openable: the one-call write finds it, moves
    // nothing and leaves no port behind.
    EXPECT_EQ(usbportwrite("0483", "5740", 1, "x"), TAVIK_USB_WRITE_STALLED);
    EXPECT_EQ(WriteUsb(1, "x", 1), TAVIK_USB_UNKNOWN_PORT);
}

}  // namespace
