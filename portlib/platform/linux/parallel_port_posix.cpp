// Parallel port names on Linux: "LPTn" is the line printer device
// lp(n-1) of the device directory (/dev/lp0 for LPT1).
#include "platform/parallel_port.h"

#include <cctype>

#include "platform/linux/device_names.h"

namespace tavik::platform {

namespace {

// n of a name "LPTn" or "LPTn:" (any letter case, n >= 1 without leading
// zeros), or 0 for any other name.
unsigned long lptNumber(const std::string& name) {
    std::size_t end = name.size();
    if (end > 0 && name[end - 1] == ':') --end;
    if (end < 4 || end > 9) return 0;
    static const char kPrefix[] = "LPT";
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) return 0;
    }
    if (name[3] == '0') return 0;
    unsigned long number = 0;
    for (std::size_t i = 3; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return number;
}

}  // namespace

std::string parallelDeviceName(const char* name) {
    if (name == nullptr) return std::string();
    std::string n(name);
    if (n.compare(0, 4, "\\\\.\\") == 0) n.erase(0, 4);
    const unsigned long number = lptNumber(n);
    return number == 0 ? n : "lp" + std::to_string(number - 1);
}

DeviceHandle openParallelPort(const char* name) {
    if (name == nullptr) return kNoDevice;
    const std::string device = parallelDeviceName(name);
    return openDevice(device.c_str());
}

DeviceHandle openParallelPort(const tavik_wchar* name) {
    if (name == nullptr) return kNoDevice;
    // LPT names are plain ASCII; any other name keeps its own characters and
    // goes to the device layer as 16-bit text.
    std::string narrow;
    if (!nameToUtf8(name, &narrow) || !isAscii(narrow)) return openDevice(name);
    return openParallelPort(narrow.c_str());
}

}  // namespace tavik::platform
