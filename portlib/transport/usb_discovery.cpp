// USB printer discovery over the system's list of printer-class interfaces.
#include "transport/usb_discovery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/result_codes.h"
#include "platform/text_conv.h"

namespace tavik::usb {

namespace {

// Vendors whose printers supported-vendor mode opens, in the order they are
// tried.  Compared without regard to letter case.
constexpr const char* kSupportedVendors[] = {
    "vid_067b", "vid_0416", "vid_1cbe", "vid_0483", "vid_0471", "vid_1FC9", "vid_28E9",
};

// Where the ids sit in a device path "\\?\usb#vid_XXXX&pid_YYYY#...".
constexpr std::size_t kIdWindowStart = 8;
constexpr std::size_t kIdWindowLength = 17;   // "vid_XXXX&pid_YYYY"
constexpr std::size_t kVendorFieldLength = 8; // "vid_XXXX"

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    }
    return *a == *b;
}

// The id window of the 8-bit path: at most 17 characters from position 8,
// fewer when the path ends before.
std::string idWindow(const std::string& path) {
    if (path.size() <= kIdWindowStart) return std::string();
    return path.substr(kIdWindowStart, kIdWindowLength);
}

bool isSupportedVendor(const std::string& window) {
    const std::string vendorField = window.substr(0, kVendorFieldLength);
    for (const char* vendor : kSupportedVendors) {
        if (equalIgnoringCase(vendorField.c_str(), vendor)) return true;
    }
    return false;
}

bool hasIds(std::string window, int vendorId, int productId) {
    for (char& c : window) c = lowerAscii(c);
    char vendorKey[10];
    char productKey[10];
    std::snprintf(vendorKey, sizeof vendorKey, "%s_%04x", "vid", static_cast<unsigned>(vendorId));
    std::snprintf(productKey, sizeof productKey, "%s_%04x", "pid", static_cast<unsigned>(productId));
    return window.find(vendorKey) != std::string::npos &&
           window.find(productKey) != std::string::npos;
}

bool matches(const platform::UsbPath& path, const Match& match) {
    bool ok = false;
    const std::string narrow = platform::narrowText(path.c_str(), platform::kThreadAnsiCodePage, &ok);
    if (!ok) return false;   // a path the code page cannot hold names no printer of ours
    const std::string window = idWindow(narrow);
    if (match.mode == MatchMode::SupportedVendor) return isSupportedVendor(window);
    return hasIds(window, match.vendorId, match.productId);
}

bool isValidId(int id) { return id >= 0 && id <= 0xFFFF; }

}  // namespace

int FindUsbPrinter(const Match& match, const InterfaceLister& list, const Opener& open) {
    if (match.mode == MatchMode::ExactId &&
        (!isValidId(match.vendorId) || !isValidId(match.productId))) {
        return kIdOutOfRange;
    }
    std::unique_ptr<platform::UsbInterfaceList> interfaces = list();
    if (!interfaces) return kNoInterfaceList;

    for (unsigned index = 0; index < kMaxInterfaces; ++index) {
        std::uint32_t flags = 0;
        if (!interfaces->interfaceFlags(index, &flags)) return kNoPrinter;
        // Only interfaces that are active and nothing else: a default or
        // removed interface is passed over.
        if (flags != platform::kUsbInterfaceActive) continue;

        platform::UsbPath path;
        if (!interfaces->devicePath(index, &path)) return kPathUnreadable;
        if (matches(path, match)) {
            open(path);
            return kFound;
        }
    }
    return kNoPrinter;
}

int FindUsbPrinter(const Match& match, const Opener& open) {
    return FindUsbPrinter(match, platform::listUsbPrinterInterfaces, open);
}

}  // namespace tavik::usb
