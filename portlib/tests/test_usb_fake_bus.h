// A fake USB bus for tests and benchmarks on Linux: a sysfs tree of
// usb printer-class devices under a temporary folder, whose device nodes
// (dev/usb/lpN) lead to pseudo-terminals.  The master side of each
// pseudo-terminal is the printer: what the library writes arrives there, and
// what is written there is the printer's answer.  The tree is announced to the
// library through TAVIK_SYSFS_ROOT and TAVIK_DEV_ROOT while the bus exists.
#ifndef TAVIK_TESTS_USB_FAKE_BUS_H
#define TAVIK_TESTS_USB_FAKE_BUS_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik::testing {

class FakeUsbBus {
public:
    struct Printer {
        unsigned number = 0;   // N of lpN
        int master = -1;       // the printer's side
        int slave = -1;        // kept open so the printer's side never sees a hang-up
        std::string node;      // dev/usb/lpN
    };

    FakeUsbBus() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavik-usb-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/sys/class/usbmisc");
        std::filesystem::create_directories(root_ + "/sys/devices/pci0000:00/usb1");
        std::filesystem::create_directories(root_ + "/dev/usb");
        setenv("TAVIK_SYSFS_ROOT", (root_ + "/sys").c_str(), 1);
        setenv("TAVIK_DEV_ROOT", (root_ + "/dev").c_str(), 1);
    }

    ~FakeUsbBus() {
        for (const auto& p : printers_) {
            close(p->master);
            close(p->slave);
        }
        unsetenv("TAVIK_SYSFS_ROOT");
        unsetenv("TAVIK_DEV_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    FakeUsbBus(const FakeUsbBus&) = delete;
    FakeUsbBus& operator=(const FakeUsbBus&) = delete;

    const std::string& root() const { return root_; }

    // Plugs in a printer as lpN (N counts up from 0 unless given), on the USB
    // device with bus path 1-(N+1); an empty serial leaves the serial
    // attribute out.
    Printer& plug(unsigned vendorId, unsigned productId, const std::string& serial = "",
                  int number = -1) {
        auto printer = std::make_unique<Printer>();
        printer->number = number >= 0 ? static_cast<unsigned>(number) : nextNumber_;
        nextNumber_ = printer->number + 1;
        const std::string n = std::to_string(printer->number);
        const std::string usbDevice = root_ + "/sys/devices/pci0000:00/usb1/1-" + std::to_string(printer->number + 1);
        const std::string interfaceDir = usbDevice + "/1-" + std::to_string(printer->number + 1) + ":1.0";
        const std::string classEntry = interfaceDir + "/usbmisc/lp" + n;
        std::filesystem::create_directories(classEntry);
        writeFile(usbDevice + "/idVendor", hex4(vendorId));
        writeFile(usbDevice + "/idProduct", hex4(productId));
        if (!serial.empty()) writeFile(usbDevice + "/serial", serial);
        std::filesystem::create_symlink(interfaceDir, classEntry + "/device");
        std::filesystem::create_directory_symlink(classEntry, root_ + "/sys/class/usbmisc/lp" + n);

        termios raw{};
        cfmakeraw(&raw);
        char name[128];
        if (openpty(&printer->master, &printer->slave, name, &raw, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        fcntl(printer->master, F_SETFD, FD_CLOEXEC);
        fcntl(printer->slave, F_SETFD, FD_CLOEXEC);
        printer->node = root_ + "/dev/usb/lp" + n;
        std::filesystem::create_symlink(name, printer->node);
        printers_.push_back(std::move(printer));
        return *printers_.back();
    }

    // Removes the device node, so that the printer is listed but cannot be opened.
    static void removeNode(const Printer& printer) { unlink(printer.node.c_str()); }

    // The printer answers.
    static void answer(const Printer& printer, const std::string& bytes) {
        if (write(printer.master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("answer not written");
        }
    }

    // What the printer has received: everything that arrives until nothing
    // more comes for `quietMs`, or until `enough` bytes have come.
    static std::string received(const Printer& printer, int quietMs = 100,
                                std::size_t enough = static_cast<std::size_t>(-1)) {
        std::string out;
        char buffer[65536];
        while (out.size() < enough) {
            pollfd request{printer.master, POLLIN, 0};
            if (poll(&request, 1, quietMs) <= 0) break;
            const ssize_t n = read(printer.master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    // The printer's answer that nobody has read.
    static std::string unread(const Printer& printer) {
        std::string out;
        char buffer[4096];
        pollfd request{printer.slave, POLLIN, 0};
        while (poll(&request, 1, 50) > 0) {
            const ssize_t n = read(printer.slave, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream(path) << text << "\n";
    }

private:
    static std::string hex4(unsigned id) {
        char text[16];
        std::snprintf(text, sizeof text, "%04x", id);
        return text;
    }

    std::string root_;
    unsigned nextNumber_ = 0;
    std::vector<std::unique_ptr<Printer>> printers_;
};

}  // namespace tavik::testing

#endif
