// USB printer-class devices as the USB discovery and transport use them: the
// list of present printer interfaces with their device paths, and the two
// channels of an open printer (a synchronous read-write channel and a read
// channel whose reads can be waited on with a time-out and abandoned).
// One implementation per operating system (platform/<os>/usb_devices_<os>.cpp);
// nothing here decides policy.
//
// Device paths have the Windows interface form on every system:
//   \\?\usb#vid_XXXX&pid_YYYY#<instance>#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}
// Windows gives them as they stand.  On Linux the printers are the kernel's
// usb printer-class devices: each /sys/class/usbmisc/lpN whose `device` link
// leads to a USB interface; the parent USB device's idVendor and idProduct
// give the two ids (four lower-case hex digits), its serial (or, without one,
// its bus path such as "1-1.4") the instance, and the opener maps the path
// back to /dev/usb/lpN.  The environment variables TAVIK_SYSFS_ROOT and
// TAVIK_DEV_ROOT, when set, replace /sys and /dev (tests, containers).
#ifndef TAVIK_PLATFORM_USB_DEVICES_H
#define TAVIK_PLATFORM_USB_DEVICES_H

#include <cstdint>
#include <memory>
#include <string>

#include "tavik.h"

namespace tavik::platform {

// A device path, 16-bit text.
using UsbPath = std::basic_string<tavik_wchar>;

// Interface flags as the system reports them.
inline constexpr std::uint32_t kUsbInterfaceActive = 1;    // SPINT_ACTIVE
inline constexpr std::uint32_t kUsbInterfaceDefault = 2;   // SPINT_DEFAULT
inline constexpr std::uint32_t kUsbInterfaceRemoved = 4;   // SPINT_REMOVED

// The present interfaces of the USB printer class, in the system's order,
// taken when the list is made and released with it.
class UsbInterfaceList {
public:
    virtual ~UsbInterfaceList() = default;

    // The flags of the interface at `index` (0-based); false when there is
    // no interface there (the enumeration has ended).
    virtual bool interfaceFlags(unsigned index, std::uint32_t* flags) = 0;

    // The device path of the interface at `index`; false when it cannot be
    // read (also when no memory can be had for it).
    virtual bool devicePath(unsigned index, UsbPath* path) = 0;
};

// The system's list; null when the system gives none (no device
// information set).
std::unique_ptr<UsbInterfaceList> listUsbPrinterInterfaces();

// The operating system's handle of an open printer channel: a HANDLE on
// Windows, a file descriptor elsewhere, held as an integer wide enough for
// either.  0 is the null handle (no channel was opened); a failed open gives
// kUsbBadHandle (INVALID_HANDLE_VALUE on Windows), a handle whose every
// transfer and close fails.
using UsbHandle = std::intptr_t;
inline constexpr UsbHandle kUsbNullHandle = 0;
inline constexpr UsbHandle kUsbBadHandle = -1;

// Opens the printer's read-write channel for synchronous transfers, not
// shared with other programs.  kUsbBadHandle on failure; never null.
UsbHandle openUsbWriteChannel(const UsbPath& path);

// Opens the printer's read channel, for reads that can be waited on and
// abandoned.  Windows opens the path a second time; where the device takes
// only one open at a time the channel duplicates `writeChannel` instead.
// kUsbBadHandle on failure; never null.
UsbHandle openUsbReadChannel(const UsbPath& path, UsbHandle writeChannel);

// One synchronous write of `length` bytes: returns when the device has taken
// them all or failed.  True with *written = bytes taken; false when the
// write failed (*written then holds what was taken before the failure).
bool writeUsb(UsbHandle channel, const void* data, std::uint32_t length, std::uint32_t* written);

// Reads at most `length` bytes, as many as the device delivers in one
// request.  timeoutMs 0 waits without limit; 0xFFFFFFFF is a timed read whose
// wait has no limit either; any other value gives up after that many
// milliseconds, abandoning the request.  Returns the bytes read, 0 on a
// time-out or a failure.
std::uint32_t readUsb(UsbHandle channel, void* buffer, std::uint32_t length, std::uint32_t timeoutMs);

// Closes a channel; false when it was not an open channel.
bool closeUsbChannel(UsbHandle channel);

}  // namespace tavik::platform

#endif
