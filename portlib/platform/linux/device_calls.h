// The system calls through which the Linux device layer moves bytes and
// waits on a device.  They can be replaced, so that a test can stand in for a
// driver the machine does not have (a parallel printer driver whose poll says
// "ready" whatever the printer's state).
#ifndef TAVIK_PLATFORM_LINUX_DEVICE_CALLS_H
#define TAVIK_PLATFORM_LINUX_DEVICE_CALLS_H

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace tavik::platform {

struct DeviceCalls {
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
    ssize_t (*read)(int fd, void* buffer, std::size_t length);
    ssize_t (*write)(int fd, const void* data, std::size_t length);
};

// The system's own calls.
DeviceCalls systemDeviceCalls();

// Makes the device layer use `calls` from now on; returns the calls it used
// before.
DeviceCalls setDeviceCalls(const DeviceCalls& calls);

}  // namespace tavik::platform

#endif
