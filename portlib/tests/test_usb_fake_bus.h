// A fake USB bus for tests and benchmarks on Linux: a sysfs tree of
// usb printer-class devices under a temporary folder, whose device nodes
// (dev/usb/lpN) lead to pseudo-terminals.  The master side of each
// pseudo-terminal is the printer: what the library writes arrives there, and
// what is written there is the printer's answer.  The tree is announced to the
// library through TAVIK_SYSFS_ROOT and TAVIK_DEV_ROOT while the bus exists.
#ifndef TAVIK_TESTS_USB_FAKE_BUS_H
#define TAVIK_TESTS_USB_FAKE_BUS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_pty_terminal.h"

namespace tavik::testing {

class FakeUsbBus {
public:
    // The pseudo-terminal that lpN leads to, with the number and the node.
    struct Printer : Terminal {
        unsigned number = 0;   // N of lpN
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

        if (printer->path.empty()) throw std::runtime_error("no pseudo-terminal");
        printer->node = root_ + "/dev/usb/lp" + n;
        std::filesystem::create_symlink(printer->path, printer->node);
        printers_.push_back(std::move(printer));
        return *printers_.back();
    }

    // Removes the device node, so that the printer is listed but cannot be opened.
    static void removeNode(const Printer& printer) { unlink(printer.node.c_str()); }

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
