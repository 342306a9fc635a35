// Arbitrary line speeds through the Linux termios2 interface.  A file of its
// own because the kernel's termios structures clash with the C library's.
#include "platform/linux/device_names.h"

#if defined(__linux__)
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tavik::platform {

bool setCustomLineSpeed(int fd, std::uint32_t rate) {
    struct termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace tavik::platform

#else

namespace tavik::platform {
bool setCustomLineSpeed(int, std::uint32_t) { return false; }
}  // namespace tavik::platform

#endif
