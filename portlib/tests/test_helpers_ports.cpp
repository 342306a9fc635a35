// The command helpers through the transports: a printer listening on a
// loopback TCP port, serial and parallel printers on the far side of a pty,
// and a USB printer on the fake bus whose device node is a pty.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavik.h"
#include "test_probes.h"
#include "test_pty_terminal.h"
#include "test_usb_fake_bus.h"

namespace {

using namespace std::string_literals;

// Everything that arrives on fd: the `expected` bytes however long a loaded
// machine takes to pass them on (within 10 s), then whatever follows within
// 100 ms.
std::string received(int fd, std::size_t expected = 0) {
    const std::string got = tavik::testing::readAtLeast(fd, expected, std::chrono::seconds(10));
    return got + tavik::testing::drain(fd, 100);
}

// The printer's side of every helper, and what it must receive.
struct Step {
    const char* what;
    int (*send)(int portType, int port);
    std::string received;
};

const Step kSteps[] = {
    {"text", [](int t, int p) { return SendStringA(t, p, "ABC"); }, "ABC"},
    {"wide text", [](int t, int p) { return SendStringW(t, p, u"\u00E9\u4E2D", 65001); }, "\xC3\xA9\xE4\xB8\xAD"},
    {"hex", [](int t, int p) { return SendHexByStringA(t, p, "1B 40\r\n123"); }, "\x1B\x40\x12\x03"},
    {"wide hex", [](int t, int p) { return SendHexByStringW(t, p, u"1D 56 00"); }, "\x1D\x56\x00"s},
    {"cut", [](int t, int p) { return SendCmd_CutPaper(t, p, 1); }, "\x1D\x56\x01"},
    {"feeds", [](int t, int p) { return SendCmd_LineFeed(t, p, 3); }, "\n\n\n"},
};

// A printer on one transport, and the library's port to it.
class Rig {
public:
    virtual ~Rig() = default;
    int port = 0;       // the library's number for the port
    int printer = -1;   // where the printer receives
};

// Printers listening on a loopback TCP port; the first one is connected.
class NetworkRig : public Rig {
public:
    NetworkRig() {
        listener_ = tavik::testing::listenOnLoopback(4, &tcpPort_);
        if (tcpPort_ == 0) {
            close(listener_);
            throw std::runtime_error("no loopback listener");
        }
        if (InitNetSev() != TAVIK_NET_SOCKETS_READY) throw std::runtime_error("no sockets");
        printer = connect(&port);
    }
    ~NetworkRig() override {
        for (int fd : printers_) close(fd);
        close(listener_);
        CloseNetServ();
    }
    // Connects the library and returns the printer's end of the connection.
    int connect(int* portNumber) {
        *portNumber = ConnectNetPortEx(127, 0, 0, 1, tcpPort_, 2000);
        if (*portNumber < 1) return -1;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd >= 0) printers_.push_back(fd);
        return fd;
    }

private:
    int listener_ = -1;
    int tcpPort_ = 0;
    std::vector<int> printers_;
};

// A printer on a pseudo-terminal, whose terminal side `openPort` opens.
template <int (*openPort)(const std::string& path)>
class PtyRig : public Rig {
public:
    PtyRig() {
        port = openPort(terminal_.path);
        printer = terminal_.master;
    }

private:
    tavik::testing::Terminal terminal_;
};

int openSerial(const std::string& path) {
    const std::u16string name(path.begin(), path.end());
    return OpenComW(name.c_str(), 9600, 0, 8, 1, 0);
}

int openParallel(const std::string& path) { return OpenLptA(path.c_str()); }

class UsbRig : public Rig {
public:
    UsbRig() {
        printer = bus_.plug(0x0483, 0x5740).master;
        port = OpenUsb();
    }

private:
    tavik::testing::FakeUsbBus bus_;
};

template <typename R>
std::unique_ptr<Rig> make() {
    return std::make_unique<R>();
}

// A transport: how its printer is set up, the number the helpers are given
// for its port 1, and its own results.
struct Transport {
    const char* name;
    int portType;
    std::unique_ptr<Rig> (*rig)();
    int helperPort;      // designates port 1
    int unknownPort;     // designates no open port
    int unknownResult;   // what the transport gives for it
    int (*close)(int port);
    int closed;
};

const Transport kTransports[] = {
    {"network", PORT_NET, make<NetworkRig>, 1, 2, TAVIK_NET_UNKNOWN_PORT, [](int p) { return CloseNetPor(p); },
     TAVIK_NET_CLOSED},
    // Only the low 16 bits count: 65537 is port 1, 65538 is port 2.
    {"serial", PORT_COM, make<PtyRig<openSerial>>, 65537, 65538, TAVIK_COM_NOTHING_MOVED,
     [](int p) { return CloseCom(static_cast<unsigned short>(p)); }, TAVIK_COM_CLOSED},
    {"parallel", PORT_LPT, make<PtyRig<openParallel>>, 1, 2, TAVIK_LPT_NOTHING_MOVED, [](int p) { return CloseLpt(p); },
     TAVIK_LPT_CLOSED},
    {"usb", PORT_USB, make<UsbRig>, 1, 2, TAVIK_USB_UNKNOWN_PORT, [](int p) { return CloseUsb(p); },
     TAVIK_USB_CLOSED},
};

// Failures name the case, not its bytes.
void PrintTo(const Transport& t, std::ostream* out) { *out << t.name; }

class HelpersOn : public ::testing::TestWithParam<Transport> {};

TEST_P(HelpersOn, PrinterReceivesEachHelpersBytes) {
    const Transport& t = GetParam();
    const std::unique_ptr<Rig> rig = t.rig();
    ASSERT_EQ(rig->port, 1);
    ASSERT_GE(rig->printer, 0);
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.send(t.portType, t.helperPort), static_cast<int>(step.received.size()));
        EXPECT_EQ(received(rig->printer, step.received.size()), step.received);
    }
    // A port number that is not open gives the transport's own failure and
    // reaches no printer.
    EXPECT_EQ(SendStringA(t.portType, t.unknownPort, "x"), t.unknownResult);
    EXPECT_EQ(SendCmd_CutPaper(t.portType, t.unknownPort, 0), t.unknownResult);
    EXPECT_EQ(received(rig->printer), "");
    EXPECT_EQ(t.close(1), t.closed);
}

INSTANTIATE_TEST_SUITE_P(Transports, HelpersOn, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& info) { return std::string(info.param.name); });

TEST(NetworkPrinter, PortNumbersAndUnknownPortsAreTheTransports) {
    NetworkRig rig;
    int second = 0;
    const int printer1 = rig.printer;
    const int printer2 = rig.connect(&second);
    ASSERT_GE(printer1, 0);
    ASSERT_GE(printer2, 0);
    EXPECT_EQ(SendStringA(PORT_NET, 0, "last"), 4);        // 0: the last port opened
    EXPECT_EQ(SendStringA(PORT_NET, 1, "first"), 5);
    EXPECT_EQ(received(printer2, 4), "last");
    EXPECT_EQ(received(printer1, 5), "first");

    // An unknown port number is the network transport's own failure.
    EXPECT_EQ(SendStringA(PORT_NET, 3, "x"), -2);
    EXPECT_EQ(SendCmd_CutPaper(PORT_NET, 3, 0), -2);
    // A wrong port type reaches no printer.
    EXPECT_EQ(SendStringA(5, 1, "nothing"), TAVIK_HELPER_UNKNOWN_PORT_TYPE);
    EXPECT_EQ(SendHexByStringA(PORT_NET, 1, "1B,40"), TAVIK_HELPER_NO_BYTES);
    EXPECT_TRUE(received(printer1).empty());
    CloseNetPor(0);
    CloseNetPor(0);
}

}  // namespace
