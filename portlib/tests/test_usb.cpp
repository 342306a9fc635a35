// The USB transport on Linux against a fake sysfs tree whose printers are
// pseudo-terminals (see test_usb_fake_bus.h).
#include <dirent.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/result_codes.h"
#include "platform/usb_devices.h"
#include "tavik.h"
#include "test_usb_fake_bus.h"
#include "transport/pieces.h"
#include "transport/usb.h"

namespace {

using tavik::testing::FakeUsbBus;
using Clock = std::chrono::steady_clock;

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so the
// figure means nothing alone. The same extras are in each call, which makes two counts comparable:
// equal numbers before and after show that no descriptor was left open.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Port 0 stands for the last port opened, so a write to it is answered with kUnknownPort only when
// no port is open. The length is 0, so asking sends the printer no data.
bool tableEmpty() { return WriteUsb(0, "", 0) == tavik::usb::kUnknownPort; }

// The bus is a member, so it is built before SetUp runs and destroyed after TearDown. Ports are
// therefore closed while the fake printers still exist.
class UsbTransport : public ::testing::Test {
protected:
    // The port table belongs to the process, not to a test. A port left open earlier would shift
    // the numbers, and the tests count on their first open returning 1.
    void SetUp() override { ASSERT_TRUE(tableEmpty()); }
    void TearDown() override {
        // Leave no port behind for the next test, whatever failed.
        while (!tableEmpty()) CloseUsb(0);
    }

    FakeUsbBus bus;
};

TEST_F(UsbTransport, OpenUsbTalksToTheFirstPrinterOfASupportedVendor) {
    // Plugged before the supported printer, so the search has to pass over it by vendor and cannot
    // just take whatever is there.
    auto& other = bus.plug(0x04b8, 0x0202);   // vendor not supported
    auto& printer = bus.plug(0x0483, 0x5740, "A1B2");

    const int port = OpenUsb();
    ASSERT_EQ(port, 1);
    EXPECT_EQ(WriteUsb(port, "\x1b@hello\n", 8), 8);
    EXPECT_EQ(printer.receive(), "\x1b@hello\n");
    EXPECT_EQ(other.receive(10), "");

    printer.send("\x12\x34");
    char buffer[16] = {};
    // The buffer has room for 16 bytes but only two are waiting. The read returns with those two
    // and does not wait for the buffer to fill.
    EXPECT_EQ(ReadUsb(port, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "\x12\x34");

    EXPECT_NE(CloseUsb(port), TAVIK_USB_NOT_CLOSED);
    EXPECT_TRUE(tableEmpty());
}

TEST_F(UsbTransport, OpenCallsPassOnTheSearchCodes) {
    bus.plug(0x04b8, 0x0202);   // nothing of a supported vendor
    EXPECT_EQ(OpenUsb(), tavik::usb::kNoPrinter);
    EXPECT_EQ(OpenUsbTO(100), tavik::usb::kNoPrinter);
    EXPECT_EQ(OpenUsbEx(0x0483, 0x5740), tavik::usb::kNoPrinter);
    // 0x10000 is one more than a 16-bit id can hold. It gets a code of its own, distinct from the
    // one for an id that is valid but not plugged in.
    EXPECT_EQ(OpenUsbEx(0x10000, 0x5740), tavik::usb::kIdOutOfRange);

    // A printer whose ids cannot be read ends the search.
    bus.plug(0x0483, 0x5740);
    // Printer number n sits at 1-(n+1) on this bus, as the paths for lp3 (1-4) and lp10 (1-11) in
    // the sysfs test show, so 1-1 is printer number 0. The search reports the unreadable id and
    // does not skip to another printer.
    std::filesystem::remove(bus.root() + "/sys/devices/pci0000:00/usb1/1-1/idVendor");
    EXPECT_EQ(OpenUsb(), tavik::usb::kPathUnreadable);

    // This replaces the root the library searches, so it has to be the last step: a later open in
    // this test would no longer see the fake bus.
    setenv("TAVIK_SYSFS_ROOT", (bus.root() + "/nowhere").c_str(), 1);
    EXPECT_EQ(OpenUsb(), tavik::usb::kNoInterfaceList);
    EXPECT_TRUE(tableEmpty());
}

TEST_F(UsbTransport, ReadsWaitForTheirPortsTimeOutAndThePortStaysUsable) {
    auto& printer = bus.plug(0x0416, 0x5011);
    struct Case {
        const char* open;
        double timeoutSeconds;
    };
    // The time-out also selects the open call in the loop: 1.0 means OpenUsb with its built-in
    // second, anything else OpenUsbTO(250).
    for (const Case& c : {Case{"OpenUsb", 1.0}, Case{"OpenUsbTO(250)", 0.25}}) {
        SCOPED_TRACE(c.open);
        const int port = c.timeoutSeconds == 1.0 ? OpenUsb() : OpenUsbTO(250);
        ASSERT_EQ(port, 1);
        char buffer[8];
        const auto start = Clock::now();
        EXPECT_EQ(ReadUsb(port, buffer, sizeof buffer), TAVIK_USB_NOTHING_READ);
        const double waited = secondsSince(start);
        // The bounds are loose on purpose: 0.9 to 3.0 s for OpenUsb and 0.225 to 2.25 s for
        // OpenUsbTO(250), so that a busy machine does not fail the test. The exact values handed
        // to the system are checked in test_timeouts.cpp.
        EXPECT_GE(waited, c.timeoutSeconds * 0.9);
        EXPECT_LT(waited, c.timeoutSeconds + 2.0);

        printer.send("ok");
        EXPECT_EQ(ReadUsb(port, buffer, sizeof buffer), 2);
        EXPECT_EQ(WriteUsb(port, "x", 1), 1);
        EXPECT_EQ(printer.receive(), "x");
        EXPECT_NE(CloseUsb(port), TAVIK_USB_NOT_CLOSED);
    }
}

TEST_F(UsbTransport, ATimeOutOfZeroOrAllOnesWaitsUntilThePrinterAnswers) {
    auto& printer = bus.plug(0x067b, 0x2305);
    for (int timeout : {0, -1}) {
        SCOPED_TRACE(timeout);
        const int port = OpenUsbTO(timeout);
        ASSERT_EQ(port, 1);
        // The sleep may begin shortly before the clock below is read, so the measured wait can
        // come out a little under 1.5 s. That is why the lower bound is 1.4.
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            printer.send("late");
        });
        char buffer[8];
        const auto start = Clock::now();
        const int got = ReadUsb(port, buffer, sizeof buffer);
        const double waited = secondsSince(start);
        // The thread must be joined before it goes out of scope, because destroying a joinable
        // std::thread ends the program.
        late.join();
        EXPECT_EQ(got, 4);
        EXPECT_GE(waited, 1.4);   // longer than any default time-out
        EXPECT_NE(CloseUsb(port), TAVIK_USB_NOT_CLOSED);
    }
}

TEST_F(UsbTransport, PortNumbersFollowTheTableAcrossCloses) {
    auto& first = bus.plug(0x0483, 0x5740);
    auto& second = bus.plug(0x1fc9, 0x2016);

    ASSERT_EQ(OpenUsb(), 1);
    ASSERT_EQ(OpenUsbEx(0x1fc9, 0x2016), 2);
    EXPECT_EQ(WriteUsb(0, "b", 1), 1);        // 0 is the last port opened
    // 65537 is 0x10001, whose low 16 bits are 1, so the byte goes to the first printer.
    EXPECT_EQ(WriteUsb(65537, "a", 1), 1);    // only the low 16 bits count
    EXPECT_EQ(WriteUsb(3, "-", 1), tavik::usb::kUnknownPort);
    EXPECT_EQ(first.receive(), "a");
    EXPECT_EQ(second.receive(), "b");

    EXPECT_NE(CloseUsb(1), TAVIK_USB_NOT_CLOSED);
    EXPECT_EQ(WriteUsb(1, "c", 1), 1);        // the second printer moved up
    EXPECT_EQ(WriteUsb(2, "-", 1), tavik::usb::kUnknownPort);
    EXPECT_EQ(second.receive(), "c");
    // After the close one port is left, as number 1, so the next open gets 2. Closing port 0 then
    // removes this new port and leaves the second printer as number 1.
    EXPECT_EQ(OpenUsbTO(100), 2);             // a new open takes the free number

    EXPECT_NE(CloseUsb(0), TAVIK_USB_NOT_CLOSED);   // 0 closes the last one
    EXPECT_EQ(WriteUsb(1, "d", 1), 1);
    EXPECT_EQ(second.receive(), "d");
    EXPECT_NE(CloseUsb(0), TAVIK_USB_NOT_CLOSED);

    char buffer[4];
    EXPECT_EQ(WriteUsb(0, "-", 1), tavik::usb::kUnknownPort);
    EXPECT_EQ(WriteUsb(1, "-", 1), tavik::usb::kUnknownPort);
    // With no port behind the number, a read and a close answer with their ordinary "nothing read"
    // and "not closed" codes. Only the write has a separate code for an unknown port.
    EXPECT_EQ(ReadUsb(1, buffer, sizeof buffer), TAVIK_USB_NOTHING_READ);
    EXPECT_EQ(CloseUsb(0), TAVIK_USB_NOT_CLOSED);
    EXPECT_EQ(CloseUsb(1), TAVIK_USB_NOT_CLOSED);
    EXPECT_EQ(first.receive(10), "");
}

TEST_F(UsbTransport, APrinterThatWillNotOpen) {
    auto& printer = bus.plug(0x0483, 0x5740);
    FakeUsbBus::removeNode(printer);
    // Counted after the printer is plugged in and its node removed, so descriptors held by the
    // fake bus are in the baseline and only the library's own can change the count.
    const int before = openDescriptors();

    // OpenUsbTO refuses it and keeps nothing open.
    EXPECT_EQ(OpenUsbTO(100), tavik::usb::kOpenFailed);
    EXPECT_TRUE(tableEmpty());
    EXPECT_EQ(openDescriptors(), before);

    // OpenUsb records it anyway; its transfers fail.
    const int port = OpenUsb();
    ASSERT_EQ(port, 1);
    char buffer[4];
    EXPECT_EQ(WriteUsb(port, "abc", 3), tavik::usb::kWriteFailed);
    EXPECT_EQ(ReadUsb(port, buffer, sizeof buffer), TAVIK_USB_NOTHING_READ);
    // The close result is not checked here, since no device was ever opened behind this port. What
    // matters is that the entry leaves the table.
    CloseUsb(port);
    EXPECT_TRUE(tableEmpty());

    // usbportwrite's first write moves nothing; its port is gone afterwards.
    EXPECT_EQ(usbportwrite("0483", "5740", 3, "abc"), tavik::usb::kWriteStalled);
    EXPECT_TRUE(tableEmpty());
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(UsbTransport, APortOpenedByIdsHasNoReadChannelAndClosesCleanly) {
    auto& printer = bus.plug(0x28e9, 0x0289);
    const int before = openDescriptors();
    const int port = OpenUsbEx(0x28e9, 0x0289);
    ASSERT_EQ(port, 1);

    // Data is waiting before the read, so a result of nothing read comes from the missing read
    // channel and not from a silent printer.
    printer.send("pending");
    char buffer[16];
    EXPECT_EQ(ReadUsb(port, buffer, sizeof buffer), TAVIK_USB_NOTHING_READ);   // at once, reading nothing
    EXPECT_EQ(WriteUsb(port, "hi", 2), 2);
    EXPECT_EQ(printer.receive(), "hi");

    EXPECT_NE(CloseUsb(port), TAVIK_USB_NOT_CLOSED);
    EXPECT_TRUE(tableEmpty());
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(tavik::testing::drain(printer.slave, 50), "pending");   // the answer was never taken
}

TEST_F(UsbTransport, UsbportwriteParsesIdTextsAndChecksThemBeforeTouchingAPrinter) {
    auto& wanted = bus.plug(0x0483, 0x5740);
    // Differs from the wanted printer in the product id alone, so a match on the vendor only could
    // send data here.
    auto& sibling = bus.plug(0x0483, 0x5741);
    struct Case {
        const char* vendor;
        const char* product;
        int result;
    };
    // The texts are hexadecimal, and a character that is no hex digit discards what was gathered
    // so far. In "0x0483" the x drops the leading 0 and 0483 remains; in "vid_0483" the d counts
    // as a digit until the underscore drops it. "10000" is 65536, one above the largest id, and
    // "5742" is a valid id that no plugged printer has.
    const Case cases[] = {
        {"0x0483", "5740", tavik::usb::kAllWritten},
        {"vid_0483", "PID_5740", tavik::usb::kAllWritten},
        {"", "5740", tavik::usb::kBadVendorText},
        {nullptr, "5740", tavik::usb::kBadVendorText},
        {"0483 ", "5740", tavik::usb::kBadVendorText},     // anything after the digits resets
        {"FFFFFFFF", "5740", tavik::usb::kBadVendorText},  // negative as a 32-bit number
        {"0483", "", tavik::usb::kBadProductText},
        {"0483", "5740\n", tavik::usb::kBadProductText},
        {"10000", "5740", tavik::usb::kIdTooLarge},
        {"0483", "10000", tavik::usb::kIdTooLarge},
        {"0483", "5742", tavik::usb::kPrinterNotOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vendor ? c.vendor : "(null)") + " / " + c.product);
        EXPECT_EQ(usbportwrite(c.vendor, c.product, 4, "data"), c.result);
        // This relies on kAllWritten being 0. For the other rows it shows that the refusal came
        // without a byte reaching the printer.
        EXPECT_EQ(wanted.receive(20), c.result == 0 ? "data" : "");
        EXPECT_TRUE(tableEmpty());
    }
    EXPECT_EQ(sibling.receive(10), "");

    // Only the first 100 characters are read.
    const std::string longVendor = std::string(96, 'z') + "0483" + "ffff";
    EXPECT_EQ(usbportwrite(longVendor.c_str(), "5740", 1, "L"), tavik::usb::kAllWritten);
    EXPECT_EQ(wanted.receive(), "L");

    // Nothing to write: the printer is opened and closed all the same.
    EXPECT_EQ(usbportwrite("0483", "5740", 0, nullptr), tavik::usb::kAllWritten);
    EXPECT_TRUE(tableEmpty());
}

TEST_F(UsbTransport, UsbportwriteDeliversLargeDataWhole) {
    auto& printer = bus.plug(0x0471, 0x0055);
    // 70000 bytes are more than the 65535 that go out in one piece, so the data needs at least two
    // writes.
    std::string data(70000, '\0');
    // i * 7 alone repeats every 256 bytes; adding i / 251 shifts each repeat. Byte 0 is 0 while
    // byte 256 is 1793, which is 1 in the low 8 bits, so a lost or doubled block of 256 shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

    std::string got;
    // The reader has to run during the write: a pseudo-terminal buffers far less than 70000 bytes,
    // and a write with nobody reading would block. The string may be looked at only after the
    // join.
    std::thread drain([&] { got = printer.receiveAtLeast(data.size(), std::chrono::seconds(10)); });
    EXPECT_EQ(usbportwrite("0471", "0055", static_cast<unsigned>(data.size()), data.data()),
              tavik::usb::kAllWritten);
    drain.join();
    EXPECT_EQ(got.size(), data.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 70000 bytes of binary data.
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(tableEmpty());
}

TEST(WriteInPieces, WritesGoOutInPiecesOfAtMost65535BytesFromWhereTheLastEnded) {
    struct Case {
        std::uint32_t length;
        std::uint32_t takesAtMost;   // what the device takes per write
        std::vector<std::uint32_t> pieces;
    };
    // In the last row the device takes 40000 of the 65535 offered, leaving 60000. That fits one
    // piece, of which 40000 are taken again, and the final piece is 20000. The pieces are the
    // sizes offered, not the sizes taken.
    const Case cases[] = {
        {70000, 0xFFFFFFFF, {65535, 4465}},
        {65535, 0xFFFFFFFF, {65535}},
        {65536, 0xFFFFFFFF, {65535, 1}},
        {0, 0xFFFFFFFF, {}},
        {100000, 40000, {65535, 60000, 20000}},   // short writes are continued
    };
    std::string data(100000, 'x');
    // The pattern's period of 253 divides neither 65535 nor 40000, so a piece resumed at the wrong
    // one of these offsets would carry different bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 253);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<std::uint32_t> pieces;
        std::string sent;
        const bool allWritten = tavik::transport::writeInPieces(
            [&](const char* piece, std::uint32_t n) {
                pieces.push_back(n);
                const std::uint32_t taken = std::min(n, c.takesAtMost);
                sent.append(piece, taken);
                return static_cast<int>(taken);
            },
            c.length, data.data());
        EXPECT_TRUE(allWritten);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_TRUE(sent == data.substr(0, c.length));
    }
}

TEST(WriteInPieces, AWriteThatMovesNothingEndsTheLoop) {
    for (int failure : {0, -1}) {
        int calls = 0;
        // The first call takes its 65535 bytes whole and the second fails. 200000 bytes would need
        // four calls, so a count of two shows that the loop neither retries nor goes on. The
        // temporary string lives until the whole call has returned.
        const bool allWritten = tavik::transport::writeInPieces(
            [&](const char*, std::uint32_t n) { return ++calls == 1 ? static_cast<int>(n) : failure; },
            200000, std::string(200000, 'x').data());
        EXPECT_FALSE(allWritten);
        EXPECT_EQ(calls, 2);
    }
}

// The sysfs walk: device paths in the interface form, in the order of the
// printer numbers, with only present printers active.
TEST_F(UsbTransport, SysfsPrintersAppearAsPrinterInterfaces) {
    // Plugged as number 10 before number 2, so the expected order can come neither from the order
    // of plugging nor from sorting names as text, where lp10 precedes lp2.
    auto& later = bus.plug(0x0483, 0x5740, "SN#1 x", 10);
    // The lower number keeps the serial number in its path, with "#" and the space turned into
    // "_". The later printer with the same serial falls back to its bus position, 1-11, as does
    // the one that has none.
    auto& earlier = bus.plug(0x0483, 0x5740, "SN#1 x", 2);   // same serial number
    bus.plug(0x1FC9, 0x2016, "", 3);           // no serial number
    // An entry of the same class that is not named like a printer takes up no index in the list.
    FakeUsbBus::writeFile(bus.root() + "/sys/class/usbmisc/hiddev0", "not a printer");
    const std::string gone = bus.root() + "/sys/class/usbmisc/lp4";
    std::filesystem::create_directories(gone);   // its device link is missing
    const std::string going = bus.root() + "/sys/class/usbmisc/lp5";
    std::filesystem::create_directories(going);  // its device link leads nowhere
    std::filesystem::create_symlink(bus.root() + "/sys/devices/gone/1-9:1.0", going + "/device");

    auto list = tavik::platform::listUsbPrinterInterfaces();
    ASSERT_NE(list, nullptr);
    const std::string guid = "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
    const std::vector<std::string> expected = {
        "\\\\?\\usb#vid_0483&pid_5740#SN_1_x" + guid,   // lp2
        "\\\\?\\usb#vid_1fc9&pid_2016#1-4" + guid,      // lp3
        "",                                             // lp4, not present
        "",                                             // lp5, not present
        "\\\\?\\usb#vid_0483&pid_5740#1-11" + guid,     // lp10
    };
    for (unsigned i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        std::uint32_t flags = 0;
        ASSERT_TRUE(list->interfaceFlags(i, &flags));
        // An absent printer still occupies its index but is not flagged active, so the indexes
        // after it do not move up.
        EXPECT_EQ(flags == tavik::platform::kUsbInterfaceActive, !expected[i].empty());
        if (expected[i].empty()) continue;
        tavik::platform::UsbPath path;
        ASSERT_TRUE(list->devicePath(i, &path));
        EXPECT_EQ(std::string(path.begin(), path.end()), expected[i]);
    }
    std::uint32_t flags = 0;
    // An index past the last entry makes interfaceFlags return false, which is how a caller
    // walking the list finds its end.
    EXPECT_FALSE(list->interfaceFlags(static_cast<unsigned>(expected.size()), &flags));

    // Each path opens its own printer, also the two of one serial number.
    for (const auto& [index, printer] : {std::pair<unsigned, const FakeUsbBus::Printer*>{0, &earlier},
                                         std::pair<unsigned, const FakeUsbBus::Printer*>{4, &later}}) {
        tavik::platform::UsbPath path;
        ASSERT_TRUE(list->devicePath(index, &path));
        // This channel is opened beneath the port table, so TearDown does not know of it and the
        // test has to close it itself.
        const auto channel = tavik::platform::openUsbWriteChannel(path);
        ASSERT_NE(channel, tavik::platform::kUsbBadHandle);
        std::uint32_t written = 0;
        EXPECT_TRUE(tavik::platform::writeUsb(channel, "p", 1, &written));
        EXPECT_EQ(printer->receive(), "p");
        EXPECT_TRUE(tavik::platform::closeUsbChannel(channel));
    }
}

}  // namespace
