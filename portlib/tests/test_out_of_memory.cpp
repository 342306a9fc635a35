// Running out of memory inside an export: for every N, the N-th allocation
// the call makes fails, until a call gets through without reaching it.  Each
// failed call must return its no-memory code (or its failure code where it
// has none) instead of letting an exception out to its C caller, and must
// leave nothing behind: no descriptor, no table entry, no heap.  The printers
// are the real parts of the other tests (pseudo-terminals, a loopback
// listener, the fake USB tree).
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/linux/device_names.h"
#include "tavik.h"
#include "test_probes.h"
#include "test_pty_terminal.h"
#include "test_usb_fake_bus.h"

// ---- allocations that fail on demand -------------------------------------
// Only the thread that armed the countdown counts, so that the printers'
// own threads allocate freely.

namespace {
thread_local long t_countdown = 0;   // 0: off; else allocations left, the last one fails
thread_local bool t_refused = false;
thread_local long long t_liveBlocks = 0;   // allocated and not yet freed, by this thread

bool refuseThisOne() {
    if (t_countdown == 0) return false;
    if (--t_countdown > 0) return false;
    t_refused = true;
    return true;
}

// Out of line, so that the compiler does not pair the malloc and free inside
// with the new and delete expressions of the code that uses them.
[[gnu::noinline]] void* allocate(std::size_t n) {
    if (refuseThisOne()) return nullptr;
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) ++t_liveBlocks;
    return p;
}
[[gnu::noinline]] void release(void* p) noexcept {
    if (p != nullptr) --t_liveBlocks;
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
    void* p = allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t n) {
    void* p = allocate(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using ::testing::AnyOfArray;
using tavik::testing::openDescriptors;

struct Call {
    const char* name;
    std::function<int()> call;
    int success;                     // what the call gives when memory suffices
    std::vector<int> noMemory;       // what it may give when an allocation fails
    std::function<void(int)> undo = [](int) {};   // releases what a successful call took
    // A first call before the sweep, so that what lives for the whole process
    // (a code converter, the device layer's map) exists before blocks are
    // counted.  Off for the first open of a table, whose growth is swept.
    bool warmUp = true;
};

// Fails the 1st, 2nd, ... allocation of the call until it runs through
// without reaching the failing one.  Each failed call must give a no-memory
// code and leave no descriptor and no memory block behind.  Returns how many
// allocations the call makes.
long sweep(const Call& c, const std::function<void()>& drain = [] {}) {
    if (c.warmUp) {
        c.undo(c.call());
        drain();
    }
    long n = 1;
    for (;; ++n) {
        const int fdsBefore = openDescriptors();
        const long long blocksBefore = t_liveBlocks;
        t_refused = false;
        t_countdown = n;
        int result = 0;
        bool threw = false;
        try {
            result = c.call();
        } catch (...) {
            threw = true;
        }
        t_countdown = 0;
        const long long blocksAfter = t_liveBlocks;
        drain();
        EXPECT_FALSE(threw) << c.name << ": an exception left the call at allocation " << n;
        if (!t_refused) {
            EXPECT_EQ(result, c.success) << c.name << ": the call that had all its memory";
            c.undo(result);
            break;
        }
        EXPECT_THAT(result, AnyOfArray(c.noMemory)) << c.name << ": allocation " << n << " failed";
        EXPECT_EQ(openDescriptors(), fdsBefore) << c.name << ": allocation " << n << " failed";
        // (Fewer is fine: a failed open may drop the device layer's stale
        // entry for a descriptor number the caller of OpenComA had closed.)
        EXPECT_LE(blocksAfter, blocksBefore) << c.name << ": allocation " << n << " failed";
        if (result == c.success) c.undo(result);
    }
    std::printf("%s: %ld allocation(s) swept\n", c.name, n - 1);
    return n - 1;
}

using tavik::testing::utf16;

TEST(OutOfMemory, SerialExports) {
    tavik::testing::Terminal printer;
    ASSERT_FALSE(printer.path.empty());
    tavik::testing::LinkFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string link = folder.link("ttyS4", printer);   // COM5
    ASSERT_FALSE(link.empty());
    tavik::platform::setDeviceDirectory(folder.path());
    const std::u16string name = utf16(printer.path);
    // Reads away what the printer got, so that its terminal never fills.
    const auto drain = [&] { tavik::testing::drain(printer.master, 0); };
    const auto closePort = [](int port) { CloseCom(static_cast<unsigned short>(port)); };
    // The device layer's own map exists from the first device on.
    close(OpenComA(printer.path.c_str(), 9600));

    // The first open of the table also makes the table grow.
    EXPECT_GT(sweep({"OpenCOM", [] { return OpenCOM(5, 9600, 100); }, 1,
                     {TAVIK_COM_NO_TIMEOUT_MEMORY, TAVIK_COM_NO_SETTINGS_MEMORY}, closePort, false}),
              0);
    EXPECT_GT(sweep({"OpenComW", [&] { return OpenComW(name.c_str(), 9600, 0, 8, 1, 0); }, 1,
                     {TAVIK_COM_NO_TIMEOUT_MEMORY, TAVIK_COM_NO_SETTINGS_MEMORY}, closePort}),
              0);
    sweep({"OpenComA", [&] {
               const int fd = OpenComA(link.c_str(), 9600);
               if (fd < 0) return fd;
               close(fd);   // the caller's own descriptor
               return 1;
           }, 1, {TAVIK_COM_OPEN_FAILED}});
    EXPECT_GT(sweep({"comportwrite", [&] { return comportwrite(name.c_str(), 9600, 0, 8, 1, 0, 5, "hello"); },
                     TAVIK_COM_ALL_WRITTEN, {TAVIK_COM_NO_TIMEOUT_MEMORY, TAVIK_COM_NO_SETTINGS_MEMORY}},
                    drain),
              0);

    // The port-number calls and the helpers on an open port.
    ASSERT_EQ(OpenComW(name.c_str(), 9600, 0, 8, 1, 0), 1);
    sweep({"WriteCom", [] { return WriteCom(1, "abc", 3); }, 3, {}}, drain);
    sweep({"ReadCom", [] {
               char buffer[8];
               return ReadCom(1, buffer, sizeof buffer);
           }, 0, {}});
    EXPECT_GT(sweep({"SendStringW", [] { return SendStringW(PORT_COM, 1, u"caf\u00e9", 65001); }, 5,
                     {TAVIK_HELPER_NO_MEMORY}},
                    drain),
              0);
    EXPECT_GT(sweep({"SendHexByStringA", [] { return SendHexByStringA(PORT_COM, 1, "1B 40"); }, 2,
                     {TAVIK_HELPER_NO_MEMORY}},
                    drain),
              0);
    EXPECT_GT(sweep({"SendHexByStringW", [] { return SendHexByStringW(PORT_COM, 1, u"1D 56 00"); }, 3,
                     {TAVIK_HELPER_NO_MEMORY}},
                    drain),
              0);
    EXPECT_GT(sweep({"SendCmd_LineFeed", [] { return SendCmd_LineFeed(PORT_COM, 1, 3); }, 3,
                     {TAVIK_HELPER_LINE_FEED_NO_MEMORY}},
                    drain),
              0);
    sweep({"SendStringA", [] { return SendStringA(PORT_COM, 1, "text"); }, 4, {}}, drain);
    sweep({"SendCmd_CutPaper", [] { return SendCmd_CutPaper(PORT_COM, 1, 0); }, 3, {}}, drain);
    EXPECT_EQ(CloseCom(1), TAVIK_COM_CLOSED);
    EXPECT_EQ(CloseCom(1), TAVIK_COM_NOT_CLOSED);   // no entry was left behind

    tavik::platform::setDeviceDirectory("");
    EXPECT_EQ(tavik::testing::leaksFound(), 0);
}

TEST(OutOfMemory, ParallelExports) {
    tavik::testing::Terminal printer;
    ASSERT_FALSE(printer.path.empty());
    const std::u16string name = utf16(printer.path);
    const auto drain = [&] { tavik::testing::drain(printer.master, 0); };
    // Closed parallel ports keep their records, so each successful open gets
    // the number after the one before; a failed open must not take one.
    close(OpenComA(printer.path.c_str(), 9600));   // the device layer's map
    int last = 0;
    const auto openInTurn = [&](const std::function<int()>& open) {
        const int port = open();
        if (port < 0) return port;
        const bool inTurn = port == last + 1;
        last = port;
        CloseLpt(port);
        return inTurn ? 1 : 0;
    };
    EXPECT_GT(sweep({"OpenLptA", [&] { return openInTurn([&] { return OpenLptA(printer.path.c_str()); }); }, 1,
                     {TAVIK_LPT_NO_MEMORY}, [](int) {}, false}),
              0);
    EXPECT_GT(sweep({"OpenLptW", [&] { return openInTurn([&] { return OpenLptW(name.c_str()); }); }, 1,
                     {TAVIK_LPT_NO_MEMORY}}),
              0);
    EXPECT_GT(sweep({"Lptportwrite", [&] { return Lptportwrite(name.c_str(), 5, "hello"); },
                     TAVIK_LPT_ALL_WRITTEN, {TAVIK_LPT_PORT_NOT_OPENED}},
                    drain),
              0);
    const int port = OpenLptA(printer.path.c_str());
    ASSERT_GE(port, 1);
    sweep({"WriteLpt", [&] { return WriteLpt(port, "abc", 3); }, 3, {}}, drain);
    sweep({"ReadLpt", [&] {
               char buffer[4];
               return ReadLpt(port, buffer, sizeof buffer);
           }, 0, {}});
    EXPECT_GT(sweep({"SendHexByStringA", [&] { return SendHexByStringA(PORT_LPT, port, "1b40"); }, 2,
                     {TAVIK_HELPER_NO_MEMORY}},
                    drain),
              0);
    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
    EXPECT_EQ(tavik::testing::leaksFound(), 0);
}

TEST(OutOfMemory, UsbExports) {
    tavik::testing::FakeUsbBus bus;
    auto& printer = bus.plug(0x0483, 0x5740, "OOM1");
    const auto drain = [&] { tavik::testing::drain(printer.master, 0); };
    const auto closePort = [](int port) { CloseUsb(port); };
    const std::vector<int> openNoMemory{TAVIK_USB_NO_MEMORY};
    EXPECT_GT(sweep({"OpenUsb", [] { return OpenUsb(); }, 1, openNoMemory, closePort, false}), 0);
    EXPECT_GT(sweep({"OpenUsbTO", [] { return OpenUsbTO(200); }, 1, openNoMemory, closePort}), 0);
    EXPECT_GT(sweep({"OpenUsbEx", [] { return OpenUsbEx(0x0483, 0x5740); }, 1, openNoMemory, closePort}), 0);
    EXPECT_GT(sweep({"usbportwrite", [] { return usbportwrite("0483", "5740", 5, "hello"); },
                     TAVIK_USB_ALL_WRITTEN, {TAVIK_USB_PRINTER_NOT_OPENED}},
                    drain),
              0);
    ASSERT_EQ(OpenUsb(), 1);
    sweep({"WriteUsb", [] { return WriteUsb(1, "abc", 3); }, 3, {}}, drain);
    EXPECT_GT(sweep({"SendStringW", [] { return SendStringW(PORT_USB, 1, u"abc", 65001); }, 3,
                     {TAVIK_HELPER_NO_MEMORY}},
                    drain),
              0);
    EXPECT_NE(CloseUsb(1), TAVIK_USB_NOT_CLOSED);
    EXPECT_EQ(WriteUsb(1, "x", 1), TAVIK_USB_UNKNOWN_PORT);   // no entry was left behind
    EXPECT_EQ(tavik::testing::leaksFound(), 0);
}

// A loopback printer that listens and never accepts: the connections wait in
// its queue, so that no descriptor of the printer's comes or goes while the
// library's are counted.
class LoopbackPrinter {
public:
    LoopbackPrinter() { listener_ = tavik::testing::listenOnLoopback(128, &port_); }
    ~LoopbackPrinter() { close(listener_); }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

TEST(OutOfMemory, NetworkExports) {
    LoopbackPrinter printer;
    ASSERT_NE(printer.port(), 0);
    ASSERT_EQ(InitNetSev(), TAVIK_NET_SOCKETS_READY);
    const auto closePort = [](int port) { CloseNetPor(port); };
    // The first connection makes the table grow; later ones find room.
    EXPECT_GT(sweep({"ConnectNetPort", [&] { return ConnectNetPort(0x7F000001, printer.port(), 2000); }, 1,
                     {TAVIK_NET_NO_SOCKET}, closePort, false}),
              0);
    sweep({"ConnectNetPortEx", [&] { return ConnectNetPortEx(127, 0, 0, 1, printer.port(), 2000); }, 1,
           {TAVIK_NET_NO_SOCKET}, closePort});
    sweep({"Netportwrite", [&] { return Netportwrite(0x7F000001, printer.port(), 2000, 5, "hello"); },
           TAVIK_NET_ALL_SENT, {TAVIK_NET_NO_CONNECTION}});
    EXPECT_EQ(CloseNetPor(1), TAVIK_NET_UNKNOWN_PORT);   // no entry was left behind
    EXPECT_EQ(CloseNetServ(), TAVIK_NET_SOCKETS_RELEASED);
    EXPECT_EQ(tavik::testing::leaksFound(), 0);
}

}  // namespace
