// The USB id texts of usbportwrite: the parser against a plain reading of
// its rules, and the one-call write with two arbitrary texts on a machine
// without USB printers (an empty device tree).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "tavik.h"
#include "transport/usb.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The last run of hexadecimal digits within the first 100 characters, in
// wrapping 32-bit arithmetic.
int reference(const std::string& text) {
    const std::string window = text.substr(0, 100);
    std::size_t start = window.size();
    while (start > 0 && digit(window[start - 1]) >= 0) --start;
    std::uint32_t value = 0;
    for (std::size_t i = start; i < window.size(); ++i)
        value = (value << 4) | static_cast<std::uint32_t>(digit(window[i]));
    return static_cast<int>(value);
}

std::string g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/tavik-fuzz-usb-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    g_root = pattern;
    setenv("TAVIK_SYSFS_ROOT", g_root.c_str(), 1);
    setenv("TAVIK_DEV_ROOT", g_root.c_str(), 1);
    atexit([] { rmdir(g_root.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Two texts: before and after the first NUL.
    const std::size_t cut = input.find('\0');
    const std::string vendor = input.substr(0, cut);
    std::string product = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    product = product.substr(0, product.find('\0'));

    const int v = tavik::usb::parseIdText(vendor.c_str());
    const int p = tavik::usb::parseIdText(product.c_str());
    if (v != reference(vendor) || p != reference(product)) abort();

    // The ids are checked in order before any printer is looked for; with no
    // printer attached a valid pair can only fail to find one.
    const int expected = v <= 0 ? -1 : p <= 0 ? -2 : (v > 0xFFFF || p > 0xFFFF) ? -3 : -4;
    const char payload[] = "\x1b@";
    if (usbportwrite(vendor.c_str(), product.c_str(), 2, payload) != expected) abort();
    return 0;
}
