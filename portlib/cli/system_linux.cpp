// The command's system services on Linux.  Printers and ports are found in
// sysfs: USB printers under class/usbmisc (as the library finds them), serial
// ports under class/tty, parallel printer ports under class/printer.
// TAVIK_SYSFS_ROOT and TAVIK_DEV_ROOT move the sysfs and /dev trees, as they
// do for the library.
#include "system.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace tavik::cli {

namespace {

std::string rootDir(const char* variable, const char* standard) {
    const char* value = std::getenv(variable);
    return (value != nullptr && *value != '\0') ? std::string(value) : std::string(standard);
}

std::string sysfsRoot() { return rootDir("TAVIK_SYSFS_ROOT", "/sys"); }
std::string devRoot() { return rootDir("TAVIK_DEV_ROOT", "/dev"); }

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The first line of a small sysfs attribute; false when it cannot be read.
bool readAttribute(const std::string& file, std::string* value) {
    std::ifstream in(file);
    if (!in) return false;
    std::getline(in, *value);
    return !in.bad();
}

bool readHexId(const std::string& file, unsigned* id) {
    std::string text;
    if (!readAttribute(file, &text) || text.empty() || text.size() > 4) return false;
    char* end = nullptr;
    *id = static_cast<unsigned>(std::strtoul(text.c_str(), &end, 16));
    return *end == '\0';
}

// Entries of a class folder whose names are `prefix` and a number, sorted by
// that number; other names are left out.
std::vector<std::string> classEntries(const std::string& folder, const char* prefix) {
    std::vector<std::pair<unsigned long, std::string>> found;
    if (DIR* dir = opendir(folder.c_str())) {
        const std::size_t length = std::strlen(prefix);
        while (const dirent* entry = readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strncmp(name, prefix, length) != 0 || name[length] == '\0') continue;
            char* end = nullptr;
            const unsigned long number = std::strtoul(name + length, &end, 10);
            if (*end != '\0' || name[length] < '0' || name[length] > '9') continue;
            found.emplace_back(number, name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& entry : found) names.push_back(entry.second);
    return names;
}

}  // namespace

std::vector<std::string> startProgram(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

// Everything a descriptor delivers until its end; false with the reason when
// a read fails (a folder, an I/O error) or the bytes do not fit in memory.
bool readAll(int fd, std::string* bytes, std::string* reason) {
    char buffer[65536];
    bytes->clear();
    try {
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                *reason = std::strerror(errno);
                return false;
            }
            bytes->append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        bytes->clear();
        *reason = "too large for memory";
        return false;
    }
}

}  // namespace

bool readFile(const std::string& path, std::string* bytes, std::string* reason) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    const bool ok = readAll(fd, bytes, reason);
    close(fd);
    return ok;
}

bool readStandardInput(std::string* bytes, std::string* reason) {
    return readAll(STDIN_FILENO, bytes, reason);
}

bool standardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool resolveHost(const std::string& name, unsigned int* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    *address = ntohl(ipv4->sin_addr.s_addr);
    freeaddrinfo(result);
    return true;
}

std::vector<UsbPrinterEntry> listUsbPrinters() {
    // lpN/device leads to the USB interface, whose parent is the USB device
    // with the ids; a link that leads nowhere is a printer on its way out.
    const std::string classDir = sysfsRoot() + "/class/usbmisc";
    std::vector<UsbPrinterEntry> printers;
    for (const std::string& name : classEntries(classDir, "lp")) {
        const std::string interfaceDir = classDir + "/" + name + "/device";
        if (!exists(interfaceDir)) continue;
        UsbPrinterEntry printer;
        printer.path = devRoot() + "/usb/" + name;
        printer.idsKnown = readHexId(interfaceDir + "/../idVendor", &printer.vendorId) &&
                           readHexId(interfaceDir + "/../idProduct", &printer.productId);
        printers.push_back(printer);
    }
    return printers;
}

std::vector<PortEntry> listSerialPorts() {
    // A terminal with a device behind it is a serial port; the 8250 driver
    // also lists ports without a UART, whose type is 0.
    const std::string classDir = sysfsRoot() + "/class/tty";
    std::vector<PortEntry> ports;
    for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM", "ttyAMA"}) {
        for (const std::string& name : classEntries(classDir, prefix)) {
            const std::string entry = classDir + "/" + name;
            if (!exists(entry + "/device")) continue;
            std::string type;
            if (readAttribute(entry + "/type", &type) && type == "0") continue;
            const std::string node = devRoot() + "/" + name;
            if (!exists(node)) continue;
            ports.push_back({name, node});
        }
    }
    return ports;
}

std::vector<PortEntry> listParallelPorts() {
    // Parallel printer ports are lpN of the printer class; the library opens
    // LPT(N+1) as /dev/lpN.
    const std::string classDir = sysfsRoot() + "/class/printer";
    std::vector<PortEntry> ports;
    for (const std::string& name : classEntries(classDir, "lp")) {
        const std::string node = devRoot() + "/" + name;
        if (!exists(node)) continue;
        ports.push_back({"LPT" + std::to_string(std::strtoul(name.c_str() + 2, nullptr, 10) + 1), node});
    }
    return ports;
}

}  // namespace tavik::cli
