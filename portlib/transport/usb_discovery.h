// USB printer discovery: the first present, active printer interface that
// matches, handed to an opener while its device path is held.
//
// Two match modes:
//   - supported vendors: the interface's vendor field is one of the fixed
//     supported-vendor list (letter case ignored);
//   - exact ids: the interface's id window holds both "vid_%04x" and
//     "pid_%04x" of the given ids (the window lowered first).
// The ids are read at fixed positions of the 8-bit copy of the device path:
// characters 8 to 15 the vendor field ("vid_067b"), 16 '&', 17 to 24 the
// product field ("pid_5740").  At most the first 20 interfaces are examined;
// only those whose flags are exactly "active" count.
#ifndef TAVIK_TRANSPORT_USB_DISCOVERY_H
#define TAVIK_TRANSPORT_USB_DISCOVERY_H

#include <functional>
#include <memory>

#include "platform/usb_devices.h"

namespace tavik::usb {

enum class MatchMode { SupportedVendor, ExactId };

struct Match {
    MatchMode mode = MatchMode::SupportedVendor;
    int vendorId = 0;    // exact-id mode only; 0 to 65535
    int productId = 0;   // exact-id mode only; 0 to 65535
};

// Makes the list of present printer interfaces (null: the system gave none).
using InterfaceLister = std::function<std::unique_ptr<platform::UsbInterfaceList>()>;
// Opens the matching interface; runs while the list and the path are held.
using Opener = std::function<void(const platform::UsbPath& path)>;

// The number of interfaces examined per call.
inline constexpr unsigned kMaxInterfaces = 20;

// Finds the first matching interface and runs `open` on it.  Returns 0 after
// the opener ran, or kNoPrinter, kPathUnreadable, kNoInterfaceList or
// kIdOutOfRange (core/result_codes.h); nothing is opened then.  The list is
// released before the call returns in every case.
int FindUsbPrinter(const Match& match, const InterfaceLister& list, const Opener& open);

// The same over the system's own list.
int FindUsbPrinter(const Match& match, const Opener& open);

}  // namespace tavik::usb

#endif
