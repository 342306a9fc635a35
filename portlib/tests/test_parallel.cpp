// The parallel transport on pseudo-terminals standing in for the port: the
// library opens the terminal side by its path, the test plays the printer on
// the other side.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/parallel_port.h"
#include "platform/linux/device_names.h"
#include "tavik.h"
#include "test_pty_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A printer on a pseudo-terminal: `path` is the port the library opens.
using Printer = tavik::testing::Terminal;
using tavik::testing::LinkFolder;
using tavik::testing::utf16;

std::string pattern(std::size_t length) {
    std::string data(length, '\0');
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 13 + i / 241);
    return data;
}

TEST(ParallelPort, ClosedRecordsKeepTheirNumbers) {
    Printer a, b;
    ASSERT_FALSE(a.path.empty());
    char buffer[4];
    // Numbers that designate no open port (none, or only closed ones).
    for (int port : {0, 1, 2, 1000}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(WriteLpt(port, "x", 1), TAVIK_LPT_NOTHING_MOVED);
        EXPECT_EQ(ReadLpt(port, buffer, sizeof buffer), TAVIK_LPT_NOTHING_MOVED);
        EXPECT_EQ(CloseLpt(port), TAVIK_LPT_NOT_CLOSED);
    }

    const int first = OpenLptA(a.path.c_str());
    ASSERT_GE(first, 1);
    EXPECT_EQ(WriteLpt(first, "A", 1), 1);
    EXPECT_EQ(a.receiveAtLeast(1), "A");
    EXPECT_EQ(CloseLpt(first), TAVIK_LPT_CLOSED);

    const int second = OpenLptA(b.path.c_str());
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(WriteLpt(first, "x", 1), TAVIK_LPT_NOTHING_MOVED);   // closed, still in its place
    EXPECT_EQ(CloseLpt(first), TAVIK_LPT_NOT_CLOSED);
    EXPECT_EQ(WriteLpt(0, "0", 1), 1);              // 0 is the newest record
    EXPECT_EQ(WriteLpt(second + 65536, "H", 1), 1); // only the low 16 bits count
    EXPECT_EQ(b.receiveAtLeast(2), "0H");
    EXPECT_EQ(WriteLpt(second + 1, "x", 1), TAVIK_LPT_NOTHING_MOVED);   // above the count

    // The first device was released by its close and opens again.
    const int third = OpenLptW(utf16(a.path).c_str());
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(CloseLpt(third), TAVIK_LPT_CLOSED);
    EXPECT_EQ(WriteLpt(0, "x", 1), TAVIK_LPT_NOTHING_MOVED);   // the newest record is closed
    EXPECT_EQ(CloseLpt(0), TAVIK_LPT_NOT_CLOSED);
    EXPECT_EQ(WriteLpt(second, "B", 1), 1);         // and the others are unmoved
    EXPECT_EQ(b.receiveAtLeast(1), "B");
    EXPECT_EQ(CloseLpt(second), TAVIK_LPT_CLOSED);
    EXPECT_EQ(a.receive(), "");
}

TEST(ParallelPort, OpenFailuresAddNoRecord) {
    Printer a;
    const int before = OpenLptA(a.path.c_str());
    ASSERT_GE(before, 1);
    EXPECT_EQ(OpenLptA(a.path.c_str()), TAVIK_LPT_OPEN_FAILED);   // the port is taken
    EXPECT_EQ(OpenLptW(utf16(a.path).c_str()), TAVIK_LPT_OPEN_FAILED);
    EXPECT_EQ(CloseLpt(before), TAVIK_LPT_CLOSED);

    for (const char* name : {"/nonexistent/port", "LPT97", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OpenLptA(name), TAVIK_LPT_OPEN_FAILED);
        EXPECT_EQ(OpenLptW(utf16(name).c_str()), TAVIK_LPT_OPEN_FAILED);
    }
    EXPECT_EQ(OpenLptA(nullptr), TAVIK_LPT_OPEN_FAILED);
    EXPECT_EQ(OpenLptW(nullptr), TAVIK_LPT_OPEN_FAILED);

    const int after = OpenLptA(a.path.c_str());
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(CloseLpt(after), TAVIK_LPT_CLOSED);
}

TEST(ParallelPort, LongNamesOpenInFull) {
    // Only the first 10 characters are kept in the record; the device is
    // opened by the whole name.
    Printer a;
    LinkFolder folder;
    const std::string link = folder.link("printer-on-a-long-named-port", a);
    ASSERT_FALSE(link.empty());

    const int port = OpenLptA(link.c_str());
    ASSERT_GE(port, 1);
    EXPECT_EQ(WriteLpt(port, "long", 4), 4);
    EXPECT_EQ(a.receiveAtLeast(4), "long");
    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);

    const int wide = OpenLptW(utf16(link).c_str());
    ASSERT_GE(wide, 1);
    EXPECT_EQ(CloseLpt(wide), TAVIK_LPT_CLOSED);

    // A 16-bit name beyond ASCII names the file it spells (in UTF-8).
    ASSERT_FALSE(folder.link("Drucker-\xC3\xBC", a).empty());
    const std::u16string wideAccented = utf16(folder.path() + "/Drucker-") + u"\u00FC";
    const int other = OpenLptW(wideAccented.c_str());
    ASSERT_GE(other, 1);
    EXPECT_EQ(WriteLpt(other, "\xFC", 1), 1);
    EXPECT_EQ(a.receiveAtLeast(1), "\xFC");
    EXPECT_EQ(CloseLpt(other), TAVIK_LPT_CLOSED);
}

TEST(ParallelPort, ReadsTakeWhatArrivesWithinTheirTimeOut) {
    Printer a;
    const int port = OpenLptA(a.path.c_str());
    ASSERT_GE(port, 1);
    char buffer[16] = {};

    a.send("OK\x10");
    EXPECT_EQ(ReadLpt(port, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "OK\x10");

    // Nothing comes: 10 bytes give up after 20 + 20 * 10 ms.
    auto start = Clock::now();
    EXPECT_EQ(ReadLpt(port, buffer, 10), TAVIK_LPT_NOTHING_MOVED);
    const long long waited = msSince(start);
    EXPECT_GE(waited, 200);
    EXPECT_LT(waited, 10000);

    // Fewer bytes than asked: what came within the time-out.
    a.send("ab");
    EXPECT_EQ(ReadLpt(port, buffer, 10), 2);
    EXPECT_EQ(std::string(buffer, 2), "ab");

    // A write first drops what the printer said and nobody read.
    a.send("stale");
    usleep(50 * 1000);
    EXPECT_EQ(WriteLpt(port, "?", 1), 1);
    EXPECT_EQ(a.receiveAtLeast(1), "?");
    EXPECT_EQ(ReadLpt(port, buffer, 5), TAVIK_LPT_NOTHING_MOVED);

    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
}

TEST(ParallelPort, AWriteToAPrinterThatTakesNothingEndsAfterItsTimeOut) {
    Printer a;
    const int port = OpenLptA(a.path.c_str());
    ASSERT_GE(port, 1);
    a.stopTaking();
    const auto start = Clock::now();
    EXPECT_EQ(WriteLpt(port, "late", 4), TAVIK_LPT_NOTHING_MOVED);   // 2000 + 4 ms
    const long long waited = msSince(start);
    EXPECT_GE(waited, 1900);
    EXPECT_LT(waited, 20000);
    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
}

TEST(ParallelPort, OneCallWriteOpensWritesEverythingAndCloses) {
    Printer a;
    const std::u16string name = utf16(a.path);
    for (std::size_t length : {std::size_t{0}, std::size_t{65535}, std::size_t{70000}, std::size_t{200000}}) {
        SCOPED_TRACE(length);
        const std::string data = pattern(length);
        auto received = std::async(std::launch::async, [&a, length] { return a.receiveAtLeast(length); });
        EXPECT_EQ(Lptportwrite(name.c_str(), static_cast<unsigned int>(length), data.data()), TAVIK_LPT_ALL_WRITTEN);
        EXPECT_TRUE(received.get() == data);
    }

    // Every call left a closed record behind: the next open is 4 places on,
    // and the device is free again.
    const int probe = OpenLptA(a.path.c_str());
    ASSERT_GE(probe, 5);
    EXPECT_EQ(CloseLpt(probe), TAVIK_LPT_CLOSED);

    EXPECT_EQ(Lptportwrite(u"/nonexistent/port", 3, "abc"), TAVIK_LPT_PORT_NOT_OPENED);
    EXPECT_EQ(Lptportwrite(nullptr, 3, "abc"), TAVIK_LPT_PORT_NOT_OPENED);
    const int next = OpenLptA(a.path.c_str());
    EXPECT_EQ(next, probe + 1);                     // the failures added nothing
    EXPECT_EQ(CloseLpt(next), TAVIK_LPT_CLOSED);
}

TEST(ParallelPort, OneCallWriteToAPrinterThatTakesNothingGivesMinusTwo) {
    Printer a;
    a.stopTaking();
    EXPECT_EQ(Lptportwrite(utf16(a.path).c_str(), 5, "stuck"), TAVIK_LPT_WRITE_STALLED);
    // The port was closed: it opens again.
    const int port = OpenLptA(a.path.c_str());
    EXPECT_GE(port, 1);
    EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
}

TEST(ParallelPortNames, LptNamesAreTheLinePrinterDevices) {
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"LPT1", "lp0"},
        {"lpt2", "lp1"},
        {"LPT3:", "lp2"},
        {"\\\\.\\LPT1", "lp0"},
        {"LPT10", "lp9"},
        {"/dev/usb/lp0", "/dev/usb/lp0"},
        {"\\\\.\\/dev/pts/4", "/dev/pts/4"},
        {"LPT0", "LPT0"},
        {"LPT", "LPT"},
        {"LPT1X", "LPT1X"},
        {"LPT1::", "LPT1::"},
        {"COM1", "COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tavik::platform::parallelDeviceName(c.name), c.device);
    }
}

TEST(ParallelPortNames, Lpt1OpensTheFirstLinePrinterDevice) {
    // A device directory of the test's own where lp0 is a printer.
    Printer a;
    LinkFolder folder;
    ASSERT_FALSE(folder.link("lp0", a).empty());
    tavik::platform::setDeviceDirectory(folder.path());

    for (const char* name : {"LPT1", "lpt1:", "\\\\.\\LPT1"}) {
        SCOPED_TRACE(name);
        const int port = OpenLptA(name);
        ASSERT_GE(port, 1);
        EXPECT_EQ(WriteLpt(port, "p", 1), 1);
        EXPECT_EQ(a.receiveAtLeast(1), "p");
        EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
    }
    const int wide = OpenLptW(u"LPT1");
    EXPECT_GE(wide, 1);
    EXPECT_EQ(CloseLpt(wide), TAVIK_LPT_CLOSED);
    EXPECT_EQ(OpenLptA("LPT2"), TAVIK_LPT_OPEN_FAILED);   // no lp1 there

    tavik::platform::setDeviceDirectory("");
}

// A port's device is free again as soon as its port is closed, even while
// another reference to the same open device lives on.  The one here is a
// child process started while the port was open (it keeps the descriptor
// until it execs or exits); a look at the program's descriptors from another
// process, as lsof takes, holds one for a moment.
TEST(ParallelPort, AClosedPortIsFreeAtOnceWhileAChildStillHoldsItsDevice) {
    Printer printer;
    char file[] = "/tmp/tavik-lpt-held-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);

    for (const std::string& path : {printer.path, std::string(file)}) {
        SCOPED_TRACE(path);
        const int port = OpenLptA(path.c_str());
        ASSERT_GE(port, 1);

        int release[2];
        ASSERT_EQ(pipe(release), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Holds every descriptor it was born with until the test lets it go.
            close(release[1]);
            char byte;
            while (read(release[0], &byte, 1) < 0) {
            }
            _exit(0);
        }
        close(release[0]);

        EXPECT_EQ(CloseLpt(port), TAVIK_LPT_CLOSED);
        const int again = OpenLptA(path.c_str());
        EXPECT_EQ(again, port + 1);
        EXPECT_EQ(WriteLpt(again, "again", 5), 5);
        EXPECT_EQ(CloseLpt(again), TAVIK_LPT_CLOSED);
        EXPECT_EQ(Lptportwrite(utf16(path).c_str(), 3, "one"), TAVIK_LPT_ALL_WRITTEN);

        close(release[1]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    unlink(file);
    EXPECT_EQ(printer.receiveAtLeast(8), "againone");
}

// Only the low 16 bits of a number count, so from the 65,537th record on
// numbers repeat.  The one-call write must still reach its own device, not
// the older port its number also designates, and close only its own.
// Runs last: the 65536 records it leaves make later numbers repeat older ones.
TEST(ParallelPortWrapAround, OneCallWriteReachesItsOwnDeviceAfter65536Records) {
    Printer older, own;
    const int olderPort = OpenLptA(older.path.c_str());
    ASSERT_GE(olderPort, 1);

    // Records up to olderPort + 65535, each opened and closed on a plain file
    // (the fastest device to open); the one-call write's record is next, and
    // its number's low 16 bits equal olderPort's.
    char filler[] = "/tmp/tavik-lpt-filler-XXXXXX";
    const int fd = mkstemp(filler);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::u16string fillerName = utf16(filler);
    int failed = 0;
    for (int i = 0; i < 65535; ++i) failed += Lptportwrite(fillerName.c_str(), 0, nullptr) != 0;
    unlink(filler);
    ASSERT_EQ(failed, 0);

    const std::string data = pattern(70000);
    auto received = std::async(std::launch::async, [&own, &data] { return own.receiveAtLeast(data.size()); });
    EXPECT_EQ(Lptportwrite(utf16(own.path).c_str(), static_cast<unsigned int>(data.size()), data.data()), 0);
    EXPECT_TRUE(received.get() == data);

    // The older port got nothing and is still open under its number.
    EXPECT_EQ(older.receive(), "");
    EXPECT_EQ(WriteLpt(olderPort, "still", 5), 5);
    EXPECT_EQ(older.receiveAtLeast(5), "still");
    EXPECT_EQ(CloseLpt(olderPort), 1);

    // Both devices are free again (a number from here on would designate an
    // older record, so the one-call write shows it).
    for (Printer* printer : {&older, &own}) {
        EXPECT_EQ(Lptportwrite(utf16(printer->path).c_str(), 4, "free"), 0);
        EXPECT_EQ(printer->receiveAtLeast(4), "free");
    }
}

}  // namespace
