// Parallel port names on Windows: the system opens them as they stand.
#include "platform/parallel_port.h"

namespace tavik::platform {

std::string parallelDeviceName(const char* name) { return name == nullptr ? std::string() : name; }

DeviceHandle openParallelPort(const char* name) { return openDevice(name); }

DeviceHandle openParallelPort(const tavik_wchar* name) { return openDevice(name); }

}  // namespace tavik::platform
