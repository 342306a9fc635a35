// How the Linux device layer turns a Windows-style device name into a path.
#ifndef TAVIK_PLATFORM_LINUX_DEVICE_NAMES_H
#define TAVIK_PLATFORM_LINUX_DEVICE_NAMES_H

#include <algorithm>
#include <cstdint>
#include <string>

#include "tavik.h"

namespace tavik::platform {

// The device file for a name (rules in platform/device.h), relative to the
// device directory ("/dev" unless changed below).
std::string devicePathFor(const std::string& name);

// A 16-bit device name as UTF-8, the form file names take; false on an
// unpaired surrogate.
bool nameToUtf8(const tavik_wchar* name, std::string* out);

inline bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Changes the directory that COM names and bare names are looked up in, so
// that tests can point "COM5" at a pseudo-terminal through a symbolic link.
// An empty text restores "/dev".
void setDeviceDirectory(const std::string& directory);

// Sets a custom line speed through the kernel's arbitrary-rate interface
// (device_speed_linux.cpp); false where there is none or it refuses.
bool setCustomLineSpeed(int fd, std::uint32_t rate);

}  // namespace tavik::platform

#endif
