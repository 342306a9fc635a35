// USB printers through the Linux usb printer-class driver: the printers are
// found in sysfs, opened as /dev/usb/lpN, and read with poll for time-outs.
//
// The driver takes one open of a device at a time, so the read channel is a
// duplicate of the read-write channel.  Handles are file descriptors plus one,
// so that descriptor 0 cannot be mistaken for the null handle.
#include "platform/usb_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/deadline.h"
#include "platform/linux/device_names.h"

namespace tavik::platform {

namespace {

constexpr const char* kInterfaceClassGuid = "{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

std::string rootDir(const char* variable, const char* standard) {
    const char* value = std::getenv(variable);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(standard);
}

std::string sysfsRoot() { return rootDir("TAVIK_SYSFS_ROOT", "/sys"); }
std::string devRoot() { return rootDir("TAVIK_DEV_ROOT", "/dev"); }

// The first line of a small sysfs attribute file; false when it cannot be read.
bool readAttribute(const std::string& file, std::string* value) {
    int fd;
    do {
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    char buffer[256];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return false;
    const std::size_t size = static_cast<std::size_t>(n);
    const void* newline = std::memchr(buffer, '\n', size);
    value->assign(buffer, newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer) : size);
    return true;
}

// A USB id attribute ("067b"): four hex digits at most.
bool readId(const std::string& file, unsigned* id) {
    std::string text;
    if (!readAttribute(file, &text) || text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') return false;
    *id = static_cast<unsigned>(value);
    return true;
}

// Characters of a serial number that cannot stand in an instance text (the
// number sign separates the fields of a device path) become underscores.
std::string instanceText(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
        out.push_back(plain ? c : '_');
    }
    return out;
}

// The last component of a path.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The number of a device entry named "lpN"; false for any other name.
bool printerNumber(const char* name, unsigned* number) {
    if (std::strncmp(name, "lp", 2) != 0 || name[2] == '\0') return false;
    unsigned value = 0;
    for (const char* p = name + 2; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 100000) return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    *number = value;
    return true;
}

struct Printer {
    unsigned number = 0;      // N of /dev/usb/lpN
    bool present = false;     // its USB interface is there
    bool readable = false;    // its ids could be read
    std::string path;         // the device path, 8-bit
};

std::string devicePathOf(unsigned vendorId, unsigned productId, const std::string& instance) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vendorId, productId);
    return std::string("\\\\?\\usb#") + ids + "#" + instance + "#" + kInterfaceClassGuid;
}

// Calls `visit` for each printer-class device in the order of their numbers
// until it returns true; false when sysfs itself cannot be read.  Without any
// printer-class device nothing is visited.
template <typename Visit>
bool walkPrinters(Visit visit) {
    const std::string sys = sysfsRoot();
    DIR* classes = opendir((sys + "/class").c_str());
    if (classes == nullptr) return false;
    closedir(classes);

    const std::string classDir = sys + "/class/usbmisc";
    // Closed however the listing ends (running out of memory included).
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(classDir.c_str()), &closedir);
    if (!dir) return true;
    std::vector<unsigned> numbers;
    while (const dirent* entry = readdir(dir.get())) {
        unsigned number = 0;
        if (printerNumber(entry->d_name, &number)) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());

    std::vector<std::string> paths;   // of the printers visited so far
    for (unsigned number : numbers) {
        Printer printer;
        printer.number = number;
        // lpN/device leads to the USB interface ("1-4:1.0"), whose parent is
        // the USB device ("1-4") with the ids.
        const std::string interfaceLink = classDir + "/lp" + std::to_string(number) + "/device";
        // A link that leads nowhere is a printer on its way out: not present.
        char target[PATH_MAX];
        const ssize_t length = readlink(interfaceLink.c_str(), target, sizeof target - 1);
        struct stat interfaceDir;
        if (length > 0 && stat(interfaceLink.c_str(), &interfaceDir) == 0) {
            printer.present = true;
            const std::string interfaceName = baseName(std::string(target, static_cast<std::size_t>(length)));
            const std::string usbDevice = interfaceLink + "/..";
            unsigned vendorId = 0;
            unsigned productId = 0;
            if (readId(usbDevice + "/idVendor", &vendorId) && readId(usbDevice + "/idProduct", &productId)) {
                printer.readable = true;
                std::string serial;
                const bool hasSerial = readAttribute(usbDevice + "/serial", &serial) && !serial.empty();
                const std::string busPath = instanceText(interfaceName.substr(0, interfaceName.find(':')));
                printer.path = devicePathOf(vendorId, productId, hasSerial ? instanceText(serial) : busPath);
                // Two printers of one model with the same serial number still
                // get different paths: the later one is named by its bus path.
                if (std::find(paths.begin(), paths.end(), printer.path) != paths.end()) {
                    printer.path = devicePathOf(vendorId, productId, busPath);
                }
                paths.push_back(printer.path);
            }
        }
        if (visit(printer)) break;
    }
    return true;
}

class SysfsInterfaceList : public UsbInterfaceList {
public:
    explicit SysfsInterfaceList(std::vector<Printer> printers) : printers_(std::move(printers)) {}

    bool interfaceFlags(unsigned index, std::uint32_t* flags) override {
        if (index >= printers_.size()) return false;
        *flags = printers_[index].present ? kUsbInterfaceActive : kUsbInterfaceRemoved;
        return true;
    }

    bool devicePath(unsigned index, UsbPath* path) override {
        if (index >= printers_.size() || !printers_[index].readable) return false;
        const std::string& narrow = printers_[index].path;
        path->assign(narrow.begin(), narrow.end());   // the path is ASCII
        return true;
    }

private:
    std::vector<Printer> printers_;
};

int toFd(UsbHandle handle) { return handle > 0 ? static_cast<int>(handle - 1) : -1; }
UsbHandle toHandle(int fd) { return fd >= 0 ? static_cast<UsbHandle>(fd) + 1 : kUsbBadHandle; }

}  // namespace

std::unique_ptr<UsbInterfaceList> listUsbPrinterInterfaces() {
    std::vector<Printer> printers;
    const bool listed = walkPrinters([&](const Printer& printer) {
        printers.push_back(printer);
        return false;
    });
    if (!listed) return nullptr;
    return std::make_unique<SysfsInterfaceList>(std::move(printers));
}

UsbHandle openUsbWriteChannel(const UsbPath& path) {
    std::string narrow;
    // No path of ours holds characters outside ASCII.
    if (!nameToUtf8(path.c_str(), &narrow) || !isAscii(narrow)) return kUsbBadHandle;
    int fd = -1;
    walkPrinters([&](const Printer& printer) {
        if (!printer.readable || printer.path != narrow) return false;
        const std::string node = devRoot() + "/usb/lp" + std::to_string(printer.number);
        do {
            fd = open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return true;
    });
    return toHandle(fd);
}

UsbHandle openUsbReadChannel(const UsbPath&, UsbHandle writeChannel) {
    const int fd = toFd(writeChannel);
    if (fd < 0) return kUsbBadHandle;
    return toHandle(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

bool writeUsb(UsbHandle channel, const void* data, std::uint32_t length, std::uint32_t* written) {
    *written = 0;
    const int fd = toFd(channel);
    if (fd < 0) return false;
    const char* bytes = static_cast<const char*>(data);
    while (*written < length) {
        const ssize_t n = write(fd, bytes + *written, length - *written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        *written += static_cast<std::uint32_t>(n);
    }
    return true;
}

std::uint32_t readUsb(UsbHandle channel, void* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
    const int fd = toFd(channel);
    if (fd < 0 || length == 0) return 0;

    const bool unlimited = timeoutMs == 0 || timeoutMs == 0xFFFFFFFFu;
    const Deadline deadline = unlimited ? Deadline::never() : Deadline::after(timeoutMs);
    for (;;) {
        if (deadline.passed()) return 0;   // timed out: nothing is pending, nothing to cancel
        pollfd request{fd, POLLIN, 0};
        const int ready = poll(&request, 1, deadline.pollMs());
        if (ready < 0 && errno != EINTR) return 0;
        if (ready > 0) break;
    }
    for (;;) {
        const ssize_t n = read(fd, buffer, length);
        if (n >= 0) return static_cast<std::uint32_t>(n);
        if (errno != EINTR) return 0;
    }
}

bool closeUsbChannel(UsbHandle channel) {
    const int fd = toFd(channel);
    if (fd < 0) return false;
    return close(fd) == 0;
}

}  // namespace tavik::platform
