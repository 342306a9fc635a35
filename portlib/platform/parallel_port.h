// Opening a parallel port by the name a caller gives it.
//
// Windows opens the name as it stands ("LPT1", "\\.\LPT2", any device path).
// Elsewhere a leading device-namespace prefix "\\.\" is dropped, "LPTn" (any
// letter case, n = 1, 2, ..., an optional trailing ':') becomes "lp(n-1)",
// which openDevice finds in the device directory (/dev/lp0 for LPT1), and
// every other name goes to openDevice unchanged (a path beginning with '/' is
// used as it stands).
#ifndef TAVIK_PLATFORM_PARALLEL_PORT_H
#define TAVIK_PLATFORM_PARALLEL_PORT_H

#include <string>

#include "platform/device.h"
#include "tavik.h"

namespace tavik::platform {

// The name that is handed to openDevice for a parallel port's name.
std::string parallelDeviceName(const char* name);

// Opens the parallel port exclusively for synchronous reading and writing;
// kNoDevice when it cannot be opened or the name is null.
DeviceHandle openParallelPort(const char* name);
DeviceHandle openParallelPort(const tavik_wchar* name);

}  // namespace tavik::platform

#endif
