// The serial and parallel device schemes against printers on
// pseudo-terminals: what is written arrives whole and in order, a printer
// that stops taking data fails the write instead of holding the job forever,
// bad URIs do not open, and the device list names the ports of the system.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "test_pty_terminal.h"

namespace {

using lumbrelapp::testing::OpenDevice;
using tavik::testing::Terminal;
using Clock = std::chrono::steady_clock;

// A job's bytes: every byte value, in an order that shows a lost or swapped piece.
std::string jobBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST(TavikSchemes, BytesReachTheSerialAndTheParallelPrinterWholeAndInOrder) {
    const struct {
        const char *scheme;
        const char *query;
    } cases[] = {{"serial", "?baud=19200"}, {"parallel", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scheme);
        Terminal printer;
        ASSERT_FALSE(printer.path.empty());
        OpenDevice device(std::string(c.scheme) + "://" + printer.path + c.query);
        ASSERT_TRUE(device) << device.errors();
        if (std::string(c.scheme) == "serial") {
            EXPECT_EQ(cfgetospeed(&static_cast<const termios &>(printer.lineSettings())), B19200);
        }

        // Pieces of every size PAPPL hands on: small ones it buffers, large
        // ones it writes at once.
        const std::string job = jobBytes(300000);
        std::string got;
        std::thread reader([&] { got = printer.receiveAtLeast(job.size(), std::chrono::seconds(30)); });
        bool allTaken = true;
        for (std::size_t at = 0, piece = 1; at < job.size(); at += piece, piece = piece * 3 % 70001 + 1) {
            piece = std::min(piece, job.size() - at);
            allTaken = allTaken && papplDeviceWrite(device.get(), job.data() + at, piece) == static_cast<ssize_t>(piece);
        }
        device.close();
        reader.join();
        EXPECT_TRUE(allTaken) << device.errors();
        EXPECT_EQ(got.size(), job.size());
        EXPECT_TRUE(got == job) << "the bytes arrived changed or out of order";
        EXPECT_EQ(device.errors(), "");
    }
}

TEST(TavikSchemes, APrinterThatStopsTakingDataFailsTheWriteInsteadOfHanging) {
    const struct {
        const char *what;
        void (*stop)(Terminal &);
    } cases[] = {
        {"stops taking data", [](Terminal &t) { t.stopTaking(); }},
        {"hangs up", [](Terminal &t) { t.hangUp(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Terminal printer;
        ASSERT_FALSE(printer.path.empty());
        OpenDevice device("serial://" + printer.path + "?timeout=1");
        ASSERT_TRUE(device) << device.errors();
        c.stop(printer);

        // More than any terminal buffers: the write cannot end by filling it.
        const std::string job = jobBytes(1 << 20);
        const auto start = Clock::now();
        const ssize_t written = papplDeviceWrite(device.get(), job.data(), job.size());
        const auto took = Clock::now() - start;
        EXPECT_EQ(written, -1) << "a part of the job was reported as sent, or all of it";
        EXPECT_LT(took, std::chrono::seconds(20));
        EXPECT_NE(device.errors().find(printer.path), std::string::npos) << device.errors();
        device.close();
    }

    // The port is given up with the failed job: it opens again at once.
    Terminal printer;
    {
        OpenDevice first("serial://" + printer.path + "?timeout=1");
        ASSERT_TRUE(first);
        printer.stopTaking();
        const std::string job = jobBytes(1 << 20);
        EXPECT_EQ(papplDeviceWrite(first.get(), job.data(), job.size()), -1);
        OpenDevice second("serial://" + printer.path);
        EXPECT_FALSE(second) << "a port held by a printer was opened twice";
    }
    OpenDevice again("serial://" + printer.path);
    EXPECT_TRUE(again) << again.errors();
}

TEST(TavikSchemes, APortOpenedForEveryJobAndQueryForMonthsStillPrints) {
    // A server opens its printer's port for every job and status query; port
    // numbers of 16 bits would run out after 65535 opens.
    Terminal printer;
    ASSERT_FALSE(printer.path.empty());
    for (int i = 0; i < 65536; ++i) {
        OpenDevice device("parallel://" + printer.path);
        ASSERT_TRUE(device) << "open " << i + 1 << ": " << device.errors();
    }
    OpenDevice device("parallel://" + printer.path);
    ASSERT_TRUE(device) << device.errors();
    EXPECT_EQ(papplDeviceWrite(device.get(), "PRINT 1,1\r\n", 11), 11);
    device.close();
    EXPECT_EQ(printer.receiveAtLeast(11), "PRINT 1,1\r\n");
    EXPECT_EQ(printer.receive(50), "");
}

TEST(TavikSchemes, BadUrisDoNotOpen) {
    Terminal printer;
    ASSERT_FALSE(printer.path.empty());
    const std::string path = printer.path;
    const std::string uris[] = {
        "serial://host" + path,                  // a host where none belongs
        "serial://" + path + "?baud=12",         // below any baud rate
        "serial://" + path + "?baud=fast",
        "serial://" + path + "?parity=odd",      // no such option
        "serial://" + path + "?timeout=0",       // a write must be allowed some time
        "parallel://" + path + "?baud=9600",     // a parallel port has no baud rate
        "serial:///dev/no-such-port",
    };
    for (const std::string &uri : uris) {
        OpenDevice device(uri);
        EXPECT_FALSE(device) << uri;
        EXPECT_NE(device.errors(), "") << uri << ": no reason given";
    }
}

// A /sys and /dev of this test's own, where the port list looks instead of
// the system's.
class PortTree {
public:
    PortTree() {
        char pattern[] = "/tmp/lumbrel-app-ports-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        setenv("TAVIK_SYSFS_ROOT", (root_ + "/sys").c_str(), 1);
        setenv("TAVIK_DEV_ROOT", (root_ + "/dev").c_str(), 1);
        std::filesystem::create_directories(root_ + "/dev");
    }
    ~PortTree() {
        unsetenv("TAVIK_SYSFS_ROOT");
        unsetenv("TAVIK_DEV_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PortTree(const PortTree &) = delete;
    PortTree &operator=(const PortTree &) = delete;

    std::string dev() const { return root_ + "/dev"; }
    // A port the kernel lists in `sysClass` as `name`, its device node a link
    // to the printer's terminal.
    void plug(const std::string &sysClass, const std::string &name, const Terminal &printer, bool withDevice) {
        const std::string entry = root_ + "/sys/class/" + sysClass + "/" + name;
        std::filesystem::create_directories(withDevice ? entry + "/device" : entry);
        std::filesystem::create_symlink(printer.path, dev() + "/" + name);
    }

private:
    std::string root_;
};

bool collect(const char *info, const char *uri, const char *id, void *data) {
    static_cast<std::vector<std::string> *>(data)->push_back(std::string(info) + " | " + uri + " | " + id);
    return false;
}

TEST(TavikSchemes, TheListNamesThePortsOfTheSystemAndItsUrisOpenThem) {
    lumbrelapp::RegisterTavikSchemes();
    PortTree tree;
    Terminal serial, parallel, console;
    tree.plug("tty", "ttyUSB0", serial, true);
    tree.plug("tty", "tty1", console, false);   // a console: no device behind it
    tree.plug("printer", "lp0", parallel, true);

    // Only the local custom schemes: a DNS-SD listing needs a running avahi.
    std::vector<std::string> listed;
    EXPECT_FALSE(papplDeviceList(PAPPL_DEVTYPE_CUSTOM_LOCAL, collect, &listed, nullptr, nullptr));
    const std::vector<std::string> expected = {
        "Parallel port LPT1 | parallel://" + tree.dev() + "/lp0 | ",
        "Serial port ttyUSB0 | serial://" + tree.dev() + "/ttyUSB0 | ",
    };
    EXPECT_EQ(listed, expected);

    OpenDevice device("serial://" + tree.dev() + "/ttyUSB0");
    ASSERT_TRUE(device) << device.errors();
    EXPECT_EQ(papplDeviceWrite(device.get(), "SIZE 50 mm,30 mm\r\n", 18), 18);
    device.close();
    EXPECT_EQ(serial.receiveAtLeast(18), "SIZE 50 mm,30 mm\r\n");
}

}  // namespace
