// The serial transport against real pseudo-terminals: the library opens the
// terminal side as its "COM port", the test plays the printer on the other.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result_codes.h"
#include "platform/device.h"
#include "platform/linux/device_names.h"
#include "tavik.h"
#include "test_pty_terminal.h"
#include "transport/serial_ports.h"

// ---- watching the library's writes ----------------------------------------
// The test program's own write() stands in front of the C library's, so the
// sizes the transport hands to the device can be seen; every call goes on to
// the system unchanged.
namespace {
// The st_rdev number of the terminal whose writes are recorded. While it is 0, write() skips the
// fstat and the lock and goes straight to the system call.
std::atomic<dev_t> g_watchedDevice{0};
std::mutex g_writesLock;
std::vector<std::size_t> g_writes;
}  // namespace

// The descriptor under watch is opened inside comportwrite, so a test cannot know its number;
// comparing the device behind each descriptor finds it all the same. What gets recorded is the
// length asked for, not the length accepted, so a partly taken write appears at full size and its
// remainder as a further entry.
extern "C" ssize_t write(int fd, const void* data, size_t length) {
    const dev_t watched = g_watchedDevice.load();
    if (watched != 0) {
        struct stat st;
        // st_rdev identifies a device only for device files, hence the check for a character
        // device before the comparison.
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == watched) {
            std::lock_guard<std::mutex> guard(g_writesLock);
            g_writes.push_back(length);
        }
    }
    // Calling write() here would re-enter this function without end. syscall() also returns -1 and
    // sets errno on failure, so the caller sees the usual results.
    return syscall(SYS_write, fd, data, length);
}

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds on a clock that never jumps, so a change of the system time
// cannot upset the limits tested below.
long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Widens byte by byte without decoding UTF-8, which is right for the ASCII device paths used here
// but not for other text.
std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The printer on a pseudo-terminal: `path` is the device the library opens.
using Printer = tavik::testing::Terminal;

// Opens with no parity, 8 data bits, DTR mode 1 and stop-bit code 0, which means one stop bit.
// OpenComW takes parity before data bits. The result is the port's number in the library's table,
// counted from 1, or an error code.
int openNamed(const std::string& path, unsigned baud = 9600) {
    return OpenComW(u16(path).c_str(), baud, 0, 8, 1, 0);
}

// The port table outlives a single test, so a port left open would shift the numbers the next test
// expects.
class SerialTest : public ::testing::Test {
protected:
    // Number 0 means the port opened last, so repeated closing empties the table from its end
    // without knowing any numbers. This also cleans up after a failed ASSERT has left a test
    // early.
    void TearDown() override {
        while (tavik::com::openPortCount() > 0) CloseCom(0);
        tavik::platform::setDeviceDirectory("");
        g_watchedDevice = 0;
    }
};

// ---- names -------------------------------------------------------------------

TEST(SerialDeviceNames, MapWindowsNamesToDeviceFiles) {
    const struct { const char* name; const char* path; } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"\\\\.\\COM10", "/dev/ttyS9"},
        {"\\\\.\\/dev/pts/7", "/dev/pts/7"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"COM0", "/dev/COM0"},
        {"COMX", "/dev/COMX"},
        {"LPT1", "/dev/LPT1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.path, tavik::platform::devicePathFor(c.name)) << c.name;
    }
}

// ---- transfers ---------------------------------------------------------------

TEST_F(SerialTest, BytesTravelBothWaysUnchanged) {
    Printer printer;
    ASSERT_EQ(1, openNamed(printer.path));

    // Every byte value, including CR, LF, XON/XOFF and the signal characters.
    std::string all;
    // A terminal in its default mode would rewrite or act on several of these values, for example
    // turn CR into LF or 0x03 into a signal. Sending all 256 in both directions shows that input
    // and output processing are both off.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(256, WriteCom(1, all.data(), static_cast<unsigned>(all.size())));
    EXPECT_EQ(all, printer.receive());

    printer.send(all);
    std::string got(256, '\0');
    EXPECT_EQ(256, ReadCom(1, &got[0], 256));
    EXPECT_EQ(all, got);
}

TEST_F(SerialTest, NamedPortReadGivesUpAfterTwoMsPerByteAndTwenty) {
    Printer printer;
    ASSERT_EQ(1, openNamed(printer.path));
    printer.send("abc");
    // The bytes must be queued before the clock starts, or their delivery would be mixed into the
    // measured time.
    ASSERT_TRUE(printer.waitUntilPending(3));

    char buffer[100];
    auto start = Clock::now();
    // Running out of time with some bytes read is no error: the call returns the 3 it has. Only a
    // read that got none gives TAVIK_COM_NOTHING_MOVED, as below.
    EXPECT_EQ(3, ReadCom(1, buffer, 100));
    long elapsed = msSince(start);
    // The computed limit is 220 ms; the lower bound leaves 20 ms for timer rounding and the upper
    // one allows for a busy machine.
    EXPECT_GE(elapsed, 200);       // 2 x 100 + 20 ms
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ("abc", std::string(buffer, 3));

    start = Clock::now();
    EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, ReadCom(1, buffer, 10));   // nothing comes: 40 ms
    elapsed = msSince(start);
    EXPECT_GE(elapsed, 35);
    EXPECT_LT(elapsed, 1500);
}

TEST_F(SerialTest, WriteDiscardsWhatThePrinterSentBefore) {
    Printer printer;
    ASSERT_EQ(1, openNamed(printer.path));
    printer.send("stale status");
    // Without this wait the 12 bytes could arrive after the write had emptied the input queue, and
    // the read below would return them.
    ASSERT_TRUE(printer.waitUntilPending(12));

    EXPECT_EQ(1, WriteCom(1, "\x10", 1));
    EXPECT_EQ("\x10", printer.receive());
    // Sent after the command has been received, so the discard is already over and cannot take the
    // reply with it.
    printer.send("fresh");
    char buffer[32];
    // Asks for 32 bytes and gets 5, so the call returns when its time is up, 2 x 32 + 20 = 84 ms.
    const int n = ReadCom(1, buffer, sizeof buffer);
    EXPECT_EQ("fresh", std::string(buffer, n > 0 ? n : 0));
}

// ---- OpenCOM by number -------------------------------------------------------

class OpenComByNumber : public SerialTest {
protected:
    // A private directory stands in for the device directory, so COM numbers reach the test's
    // terminals and not real ports of the machine. mkdtemp writes the final name into its
    // argument, which is why the pattern is a local array.
    void SetUp() override {
        char pattern[] = "/tmp/tavik-com-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        tavik::platform::setDeviceDirectory(dir_);
    }
    void TearDown() override {
        // The base class closes the ports and resets the device directory first. The links go
        // next, because rmdir removes only an empty directory.
        SerialTest::TearDown();
        for (const auto& link : links_) unlink(link.c_str());
        rmdir(dir_.c_str());
    }
    // Makes COMn of the library reach the pseudo-terminal.
    void wire(int comNumber, const Printer& printer) {
        // The file name is one lower than the COM number: wire(9, ...) creates ttyS8 and wire(10,
        // ...) creates ttyS9.
        const std::string link = dir_ + "/ttyS" + std::to_string(comNumber - 1);
        ASSERT_EQ(0, symlink(printer.path.c_str(), link.c_str()));
        links_.push_back(link);
    }
    std::string dir_;
    std::vector<std::string> links_;
};

TEST_F(OpenComByNumber, OpensLowAndHighNumbersWithEightNoneOne) {
    Printer com9, com10;
    wire(9, com9);
    wire(10, com10);
    EXPECT_EQ(1, OpenCOM(9, 115200, 100));
    EXPECT_EQ(2, OpenCOM(10, 115200, 100));
    // No ttyS10 link exists. The failed open must not take a place in the table, which the count
    // of 2 on the next line confirms.
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, OpenCOM(11, 115200, 100));   // nothing there
    EXPECT_EQ(2u, tavik::com::openPortCount());

    // Read from the second port, whose two-digit COM number is the less ordinary case. The checks
    // that follow expect 8 data bits, no parity, one stop bit, no flow control and no processing
    // in either direction.
    const termios t = com10.lineSettings();
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    EXPECT_EQ(static_cast<speed_t>(B115200), cfgetospeed(&t));
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_EQ(0u, t.c_oflag & OPOST);

    EXPECT_EQ(5, WriteCom(2, "COM10", 5));
    EXPECT_EQ("COM10", com10.receive());
    EXPECT_EQ("", com9.receive(20));
}

TEST_F(OpenComByNumber, LongNamesGoThroughTheDeviceNamespace) {
    Printer com1, com12;
    wire(1, com1);
    wire(12, com12);
    // COM1 stays open while COM12 is opened. A long name cut down to COM1 would hit that busy
    // device and be refused, and the different texts written below show that each port reaches its
    // own terminal.
    EXPECT_EQ(1, OpenComW(u"COM1", 9600, 0, 8, 1, 0));
    EXPECT_EQ(2, OpenComW(u"COM12", 9600, 0, 8, 1, 0));    // as \\.\COM12
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, OpenComW(u"\\\\.\\COM1", 9600, 0, 8, 1, 0));   // prefixed twice: no such device
    EXPECT_EQ(2, WriteCom(1, "c1", 2));
    EXPECT_EQ(3, WriteCom(2, "c12", 3));
    EXPECT_EQ("c1", com1.receive());
    EXPECT_EQ("c12", com12.receive());
}

TEST_F(OpenComByNumber, TimeOutGivesUpAfterTheConstant) {
    Printer printer;
    wire(3, printer);
    ASSERT_EQ(1, OpenCOM(3, 9600, 150));
    // The size makes the two time-out rules tell apart: under the rule for named ports, 1000 bytes
    // would take 2 x 1000 + 20 = 2020 ms, beyond the upper bound of 1500 ms.
    char buffer[1000];
    const auto start = Clock::now();
    EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, ReadCom(1, buffer, sizeof buffer));   // no per-byte part
    const long elapsed = msSince(start);
    EXPECT_GE(elapsed, 140);
    EXPECT_LT(elapsed, 1500);
}

TEST_F(OpenComByNumber, TimeOutZeroWaitsForEveryByte) {
    Printer printer;
    wire(1, printer);
    ASSERT_EQ(1, OpenCOM(1, 9600, 0));
    // The bytes come in two parts, after about 100 and 500 ms. A read that stopped at the pause
    // would return 4 bytes early; the lower bound of 450 ms shows it waited for the second part.
    std::thread slowPrinter([&printer] {
        usleep(100000);
        printer.send("0123");
        usleep(400000);
        printer.send("456789");
    });
    char buffer[10];
    const auto start = Clock::now();
    const int n = ReadCom(1, buffer, sizeof buffer);
    const long elapsed = msSince(start);
    // Joined before the checks: the thread uses printer by reference, and destroying a thread that
    // is still joinable ends the program.
    slowPrinter.join();
    EXPECT_EQ(10, n);
    EXPECT_EQ("0123456789", std::string(buffer, 10));
    EXPECT_GE(elapsed, 450);
}

// ---- OpenComW: order of checks, line settings ------------------------------------

TEST_F(SerialTest, LineSettingsAreCheckedAfterTheOpenInOrder) {
    Printer printer;
    const std::u16string name = u16(printer.path);
    // Each row lets one more setting pass, so the first bad one decides the code. The last row
    // also marks the upper ends that are still accepted: parity 4 and DTR mode 2, with only stop
    // bits 3 refused. Note that the columns put data bits before parity, the reverse of the call.
    const struct { int dataBits, parity, dtr, stopBits, result; } cases[] = {
        {9, 7, 3, 3, tavik::com::kBadDataBits},   // data bits decide first
        {3, 0, 0, 0, tavik::com::kBadDataBits},
        {8, 5, 3, 3, tavik::com::kBadParity},
        {8, 0, 3, 3, tavik::com::kBadDtrMode},
        {4, 4, 2, 3, tavik::com::kBadStopBits},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, OpenComW(name.c_str(), 9600, c.parity, c.dataBits, c.dtr, c.stopBits))
            << c.dataBits << " " << c.parity << " " << c.dtr << " " << c.stopBits;
        // A refused setting must not leave an entry behind, or later port numbers would be off by
        // one.
        EXPECT_EQ(0u, tavik::com::openPortCount());
    }
    // Each refusal closed the device again: it opens now.
    EXPECT_EQ(1, OpenComW(name.c_str(), 9600, 0, 8, 1, 0));
    // The open comes first: a busy device, or none, gives -1 whatever the settings.
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, OpenComW(name.c_str(), 9600, 7, 9, 3, 3));
    // Data bits 9 and parity 7 would earn kBadDataBits if the settings were looked at first, so -1
    // proves the order.
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, OpenComW(u"/dev/no-such-port", 9600, 7, 9, 3, 3));
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, OpenComW(nullptr, 9600, 0, 8, 1, 0));
}

TEST_F(SerialTest, LineSettingsReachTheTerminal) {
    // The last three columns are the termios bits expected. CMSPAR fixes the parity bit at one
    // value and PARODD then selects it: set for mark, clear for space.
    const struct { int dataBits, parity, stopBits; tcflag_t size, parityBits, stop; } cases[] = {
        {8, 0, 0, CS8, 0, 0},
        {7, 1, 0, CS7, PARENB | PARODD, 0},
        {7, 2, 2, CS7, PARENB, CSTOPB},
        {6, 3, 1, CS6, PARENB | PARODD | CMSPAR, CSTOPB},   // mark; 1.5 stop bits as 2
        {5, 4, 0, CS5, PARENB | CMSPAR, 0},                 // space
        {4, 0, 0, CS5, 0, 0},                               // 4 data bits as 5
    };
    // Newer kernels hold a pseudo-terminal at 8 data bits without parity
    // whatever is asked; the other bits still show what the library set.
    bool keepsSize = false;
    {
        Printer probe;
        termios t = probe.lineSettings();
        // The size is a field of several bits, so it is cleared first; OR-ing CS7 onto CS8 would
        // leave CS8.
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7 | PARENB;
        // tcsetattr reports success if any part of the request was carried out, so the settings
        // are read back to learn what the kernel kept.
        tcsetattr(probe.slave, TCSANOW, &t);
        keepsSize = (probe.lineSettings().c_cflag & (CSIZE | PARENB)) == (CS7 | PARENB);
    }
    for (const auto& c : cases) {
        Printer printer;
        ASSERT_EQ(1, OpenComW(u16(printer.path).c_str(), 19200, c.parity, c.dataBits, 0, c.stopBits));
        const termios t = printer.lineSettings();
        if (keepsSize) {
            EXPECT_EQ(c.size, t.c_cflag & CSIZE) << c.dataBits;
            EXPECT_EQ(c.parityBits & PARENB, t.c_cflag & PARENB) << c.parity;
        }
        EXPECT_EQ(c.parityBits & (PARODD | CMSPAR), t.c_cflag & (PARODD | CMSPAR)) << c.parity;
        EXPECT_EQ(c.stop, t.c_cflag & CSTOPB) << c.stopBits;
        EXPECT_EQ(static_cast<speed_t>(B19200), cfgetispeed(&t));
        EXPECT_EQ(0u, t.c_iflag & INPCK);
        // Closing within the loop frees the table, so the next row's open is number 1 again.
        EXPECT_EQ(1, CloseCom(1));
    }
    // A rate without a termios constant, or 0, is no error.
    Printer odd, zero;
    EXPECT_EQ(1, openNamed(odd.path, 250000));
    // OpenComA returns a bare descriptor outside the port table. TearDown would not find it, so
    // the test closes it itself.
    const int handle = OpenComA(zero.path.c_str(), 0);
    EXPECT_GE(handle, 0);
    if (handle >= 0) close(handle);
}

// ---- exclusive access --------------------------------------------------------

TEST_F(SerialTest, SecondOpenOfAnOpenDeviceIsRefused) {
    Printer printer, other;
    ASSERT_EQ(1, openNamed(printer.path));
    EXPECT_EQ(-1, openNamed(printer.path));
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, OpenComA(printer.path.c_str(), 9600));
    // The one-call write opens the device too, so it meets the same refusal and sends nothing.
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, comportwrite(u16(printer.path).c_str(), 9600, 0, 8, 1, 0, 3, "abc"));
    EXPECT_EQ(1u, tavik::com::openPortCount());
    EXPECT_EQ(2, openNamed(other.path));
    // Once closed, the device can be opened again.
    EXPECT_NE(TAVIK_COM_NOT_CLOSED, CloseCom(1));
    // Closing number 1 moved the other port down from 2 to 1, so the reopened device comes in
    // behind it as number 2.
    EXPECT_EQ(2, openNamed(printer.path));
}

// ---- port numbers ------------------------------------------------------------

TEST_F(SerialTest, PortNumbersFollowThePositionInTheTable) {
    char buffer[4];
    // Empty table: every number is unknown, 0 included.
    for (unsigned short port : {0, 1, 2}) {
        EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, ReadCom(port, buffer, 4));
        EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, WriteCom(port, "x", 1));
        EXPECT_EQ(TAVIK_COM_NOT_CLOSED, CloseCom(port));
    }

    Printer a, b, c;
    ASSERT_EQ(1, openNamed(a.path));
    ASSERT_EQ(2, openNamed(b.path));
    EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, WriteCom(3, "x", 1));   // count + 1
    EXPECT_EQ(TAVIK_COM_NOT_CLOSED, CloseCom(3));
    EXPECT_EQ(1, WriteCom(0, "0", 1));   // 0: the last one opened
    EXPECT_EQ("0", b.receive());

    EXPECT_NE(TAVIK_COM_NOT_CLOSED, CloseCom(1));   // b moves to number 1
    EXPECT_EQ(1, WriteCom(1, "b", 1));
    EXPECT_EQ("b", b.receive());
    // With one port left, 2 is again one past the end, although it was a valid number before the
    // closing. Numbers a caller has kept must be lowered after an earlier port closes.
    EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, WriteCom(2, "x", 1));
    EXPECT_EQ("", a.receive(20));

    // The number given up by b is handed out again, now for another device.
    ASSERT_EQ(2, openNamed(c.path));
    EXPECT_EQ(1, WriteCom(0, "c", 1));
    EXPECT_EQ("c", c.receive());
    EXPECT_NE(TAVIK_COM_NOT_CLOSED, CloseCom(0));   // closes c
    EXPECT_EQ(1u, tavik::com::openPortCount());
    EXPECT_EQ(1, WriteCom(0, "B", 1));
    EXPECT_EQ("B", b.receive());
}

// ---- comportwrite ------------------------------------------------------------

TEST_F(SerialTest, ComportwriteSendsEverythingInPiecesAndCloses) {
    Printer printer;
    struct stat st;
    // Both the test's and the library's descriptors on this terminal report the same st_rdev, so
    // the number can be taken here before the library opens anything.
    ASSERT_EQ(0, fstat(printer.slave, &st));

    // More than two full pieces: 65535 + 65535 leaves 18930 bytes for at least a third write.
    std::string data(150000, '\0');
    // i * 7 alone repeats every 256 bytes, which could hide a lost or swapped block. The i / 251
    // term shifts the pattern: byte 0 is 0, while byte 256 is 1792 + 1, or 1 after the cut to
    // eight bits.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

    std::string received;
    // The reader has to run alongside the transfer, because a terminal buffers far less than
    // 150000 bytes and the writes would stall.
    std::thread reader([&] { received = printer.receive(500); });
    {
        std::lock_guard<std::mutex> guard(g_writesLock);
        g_writes.clear();
    }
    g_watchedDevice = st.st_rdev;
    const int result = comportwrite(u16(printer.path).c_str(), 9600, 0, 8, 1, 0,
                                    static_cast<unsigned>(data.size()), data.data());
    g_watchedDevice = 0;
    reader.join();

    EXPECT_EQ(0, result);
    EXPECT_EQ(data.size(), received.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both 150000-byte strings.
    EXPECT_TRUE(data == received) << "the bytes arrived changed or out of order";
    EXPECT_EQ(0u, tavik::com::openPortCount());
    std::vector<std::size_t> writes;
    {
        std::lock_guard<std::mutex> guard(g_writesLock);
        writes = g_writes;
    }
    ASSERT_FALSE(writes.empty());
    // Only the first size is fixed. If the terminal takes part of a piece, later requests may have
    // other lengths, but none may pass 65535.
    EXPECT_EQ(65535u, writes.front());
    for (std::size_t w : writes) EXPECT_LE(w, 65535u);
    // The device is free again.
    EXPECT_EQ(1, openNamed(printer.path));
}

TEST_F(SerialTest, ComportwriteResults) {
    Printer printer;
    const std::u16string name = u16(printer.path);
    // With length 0 the null data pointer is never needed, and the call still succeeds. A null
    // pointer with length 10, further down, is reported as a stalled write.
    EXPECT_EQ(TAVIK_COM_ALL_WRITTEN, comportwrite(name.c_str(), 9600, 0, 8, 1, 0, 0, nullptr));   // opens and closes
    EXPECT_EQ(0u, tavik::com::openPortCount());
    EXPECT_EQ(tavik::com::kBadParity, comportwrite(name.c_str(), 9600, 9, 8, 1, 0, 1, "x"));
    EXPECT_EQ(TAVIK_COM_OPEN_FAILED, comportwrite(u"/dev/no-such-port", 9600, 0, 8, 1, 0, 1, "x"));
    // A write that moves nothing ends the transfer.
    EXPECT_EQ(tavik::com::kWriteStalled, comportwrite(name.c_str(), 9600, 0, 8, 1, 0, 10, nullptr));
    EXPECT_EQ(0u, tavik::com::openPortCount());
    EXPECT_EQ("", printer.receive(20));
}

// ---- OpenComA ----------------------------------------------------------------

TEST_F(SerialTest, OpenComAHandsTheHandleToTheCaller) {
    Printer printer;
    // This is a system descriptor, for which 0 is valid, not a port number starting at 1; hence
    // the check against 0.
    const int handle = OpenComA(printer.path.c_str(), 9600);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(0u, tavik::com::openPortCount());
    char buffer[4];
    EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, WriteCom(0, "x", 1));
    EXPECT_EQ(TAVIK_COM_NOTHING_MOVED, ReadCom(0, buffer, 4));
    EXPECT_EQ(TAVIK_COM_NOT_CLOSED, CloseCom(0));
    EXPECT_EQ(TAVIK_COM_NOT_CLOSED, CloseCom(1));

    // Still open, and the caller's to use and close.
    EXPECT_EQ(2, ::write(handle, "ok", 2));
    EXPECT_EQ("ok", printer.receive());
    EXPECT_EQ(0, close(handle));
}

// ---- the device layer's other time-out forms (the parallel transport's) ---------

TEST(DeviceTimeouts, WriteGivesUpWhenThePrinterTakesNothing) {
    namespace dev = tavik::platform;
    Printer printer;   // never reads
    const dev::DeviceHandle device = dev::openDevice(printer.path.c_str());
    ASSERT_NE(dev::kNoDevice, device);
    dev::CommTimeouts timeouts;
    timeouts.writeTotalConstant = 150;
    timeouts.writeTotalMultiplier = 0;
    ASSERT_TRUE(dev::setCommTimeouts(device, timeouts));
    dev::CommTimeouts back;
    ASSERT_TRUE(dev::getCommTimeouts(device, &back));
    EXPECT_EQ(150u, back.writeTotalConstant);

    // 4 << 20 is 4194304 bytes. Since nobody reads, the terminal fills up and the write has to end
    // by its time-out.
    std::vector<char> data(4 << 20, 'x');   // far more than a terminal buffers
    std::uint32_t written = 0;
    const auto start = Clock::now();
    // A time-out counts as success with a partial count, so callers must compare written with the
    // size they asked for.
    EXPECT_TRUE(dev::writeDevice(device, data.data(), static_cast<std::uint32_t>(data.size()), &written));
    const long elapsed = msSince(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    EXPECT_GE(elapsed, 140);
    EXPECT_LT(elapsed, 3000);
    EXPECT_TRUE(dev::closeDevice(device));
    EXPECT_FALSE(dev::closeDevice(device));
}

TEST(DeviceTimeouts, IntervalAndImmediateReads) {
    namespace dev = tavik::platform;
    Printer printer;
    const dev::DeviceHandle device = dev::openDevice(printer.path.c_str());
    ASSERT_NE(dev::kNoDevice, device);
    char buffer[64];
    // Starts at a value no read here produces, so the 0 expected below must have been stored by
    // readDevice.
    std::uint32_t got = 99;

    // Interval 0xFFFFFFFF with no totals: what is there, at once.
    dev::CommTimeouts immediate;
    immediate.readInterval = 0xFFFFFFFFu;
    ASSERT_TRUE(dev::setCommTimeouts(device, immediate));
    auto start = Clock::now();
    EXPECT_TRUE(dev::readDevice(device, buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
    EXPECT_LT(msSince(start), 100);
    printer.send("now");
    ASSERT_TRUE(printer.waitUntilPending(3));
    EXPECT_TRUE(dev::readDevice(device, buffer, sizeof buffer, &got));
    EXPECT_EQ(3u, got);

    // An interval alone: waits for the first byte, then ends at a pause.
    dev::CommTimeouts interval;
    // The pause is timed from the last byte, not from the start of the call. The first byte comes
    // after 300 ms and the read ends about 100 ms later, near 400; counting from the start would
    // end it empty at 100.
    interval.readInterval = 100;
    ASSERT_TRUE(dev::setCommTimeouts(device, interval));
    std::thread late([&printer] {
        usleep(300000);
        printer.send("late");
    });
    start = Clock::now();
    EXPECT_TRUE(dev::readDevice(device, buffer, sizeof buffer, &got));
    const long elapsed = msSince(start);
    late.join();
    EXPECT_EQ("late", std::string(buffer, got));
    EXPECT_GE(elapsed, 350);
    EXPECT_LT(elapsed, 3000);
    EXPECT_TRUE(dev::closeDevice(device));
}

TEST(DeviceTimeouts, NoDeviceNoService) {
    namespace dev = tavik::platform;
    char buffer[4];
    std::uint32_t n = 0;
    dev::CommTimeouts t;
    // The casts choose between the narrow and the wide overload, which a bare nullptr would leave
    // ambiguous.
    EXPECT_EQ(dev::kNoDevice, dev::openDevice(static_cast<const char*>(nullptr)));
    EXPECT_EQ(dev::kNoDevice, dev::openDevice(static_cast<const tavik_wchar*>(nullptr)));
    EXPECT_EQ(dev::kNoDevice, dev::openDevice(u"/dev/no-such-port"));
    EXPECT_FALSE(dev::readDevice(dev::kNoDevice, buffer, 4, &n));
    EXPECT_FALSE(dev::writeDevice(dev::kNoDevice, buffer, 4, &n));
    EXPECT_FALSE(dev::getCommTimeouts(dev::kNoDevice, &t));
    EXPECT_FALSE(dev::closeDevice(dev::kNoDevice));
}

// ---- unloading -----------------------------------------------------------------

// The descriptor of this process that is open on `path`, or -1.
int descriptorOn(const std::string& path) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = -1;
    while (dirent* e = readdir(fds)) {
        char target[256];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not add a terminating zero, so the string is built from the returned
        // length. The entries . and .. are not links; readlink gives -1 for them and they are
        // passed over.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && path == std::string(target, static_cast<std::size_t>(n))) {
            found = std::atoi(e->d_name);
            break;
        }
    }
    closedir(fds);
    return found;
}

TEST(SerialUnload, PortsStillOpenStayOpenWhenTheLibraryIsUnloaded) {
    const std::string library = TAVIK_SHARED_LIBRARY;

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    using OpenFn = int (*)(const tavik_wchar*, unsigned, unsigned char, unsigned char,
                           unsigned char, unsigned char);
    auto open = reinterpret_cast<OpenFn>(dlsym(handle, "OpenComW"));
    ASSERT_NE(nullptr, open);

    Printer printer;
    // descriptorOn would otherwise find the test's own descriptor and the check would pass without
    // the library's. The field becomes -1 because the system may give the freed number to the
    // library's open.
    close(printer.slave);   // only the library's descriptor is left on the device
    printer.slave = -1;
    ASSERT_EQ(1, open(u16(printer.path).c_str(), 9600, 0, 8, 1, 0));
    EXPECT_EQ(0, dlclose(handle));
    // RTLD_NOLOAD returns a handle only if the library is still in memory. Null proves that the
    // unload really took place; without that, a surviving port would show nothing.
    EXPECT_EQ(nullptr, dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "still loaded";

    const int fd = descriptorOn(printer.path);
    ASSERT_GE(fd, 0) << "the port was closed by the unload";
    EXPECT_EQ(5, ::write(fd, "still", 5));
    EXPECT_EQ("still", printer.receive());
    // CloseCom went away with the library, so the descriptor found through /proc is the one means
    // left to close the port.
    close(fd);
}

}  // namespace
