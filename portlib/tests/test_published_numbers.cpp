// The numbers behind the names of port types and result codes.  Callers pass
// and compare these numbers, and the other tests use the names; a name whose
// number changed would pass every one of those tests and break every caller.
#include <gtest/gtest.h>

#include "core/result_codes.h"
#include "tavik.h"

namespace {

// One row of the check. The value comes from the header and the published number is typed by hand,
// so the two can disagree; a row that took both from the same constant would prove nothing.
struct Code {
    // Points at a string literal made by the macro below, so it needs no owner and outlives the
    // table.
    const char* name;
    int value;
    // Change this only when callers are meant to see a different number, not to bring a failing
    // row back in line with the header.
    int published;
};

// The # turns the argument into text as written, qualifier included:
// CODE(tavik::lpt::kWriteStalled, -2) becomes a row with the text "tavik::lpt::kWriteStalled",
// that constant's value and -2. The braces also refuse a constant that does not fit an int at
// compile time.
#define CODE(name, published) Code{#name, name, published}

// The namespace is part of what is checked, since the same short name can differ between families:
// kUnknownPort is -2 for net but -1 for usb. A code without a row here goes unchecked, so a new
// one needs its own.
TEST(ResultCodes, NamesStandForThePublishedNumbers) {
    const Code codes[] = {
        // network
        CODE(tavik::net::kSocketsReady, 1),
        CODE(tavik::net::kSocketsFailed, 0),
        CODE(tavik::net::kSocketsReleased, 1),
        CODE(tavik::net::kReleaseFailed, 0),
        CODE(tavik::net::kConnectNoSocket, -1),
        CODE(tavik::net::kConnectModeFailed, -2),
        CODE(tavik::net::kConnectNotMade, -3),
        CODE(tavik::net::kConnectWaitFailed, -4),
        CODE(tavik::net::kTransferFailed, -1),
        CODE(tavik::net::kUnknownPort, -2),
        CODE(tavik::net::kClosed, 1),
        CODE(tavik::net::kCloseFailed, 0),
        CODE(tavik::net::kAllSent, 0),
        CODE(tavik::net::kNoSockets, -1),
        CODE(tavik::net::kNoConnection, -2),
        CODE(tavik::net::kSendFailed, -3),
        // parallel
        CODE(tavik::lpt::kOpenFailed, -1),
        CODE(tavik::lpt::kOpenNoMemory, -2),
        CODE(tavik::lpt::kNothingMoved, 0),
        CODE(tavik::lpt::kClosed, 1),
        CODE(tavik::lpt::kNotClosed, 0),
        CODE(tavik::lpt::kAllWritten, 0),
        CODE(tavik::lpt::kPortNotOpened, -1),
        CODE(tavik::lpt::kWriteStalled, -2),
        // command helpers
        CODE(tavik::helpers::kHexNoMemory, -1),
        CODE(tavik::helpers::kHexNoBytes, -2),
        CODE(tavik::helpers::kNullText, -2),
        CODE(tavik::helpers::kUnknownPortType, -3),
        CODE(tavik::helpers::kLineFeedNoMemory, -4),
        // verification
        CODE(tavik::verify::kPasswordStored, 1),
        CODE(tavik::verify::kPasswordRejected, -1),
        CODE(tavik::verify::kSame, 1),
        CODE(tavik::verify::kDifferent, -1),
        // USB discovery and transport
        CODE(tavik::usb::kFound, 0),
        CODE(tavik::usb::kNoPrinter, -1),
        CODE(tavik::usb::kPathUnreadable, -2),
        CODE(tavik::usb::kNoInterfaceList, -3),
        CODE(tavik::usb::kIdOutOfRange, -4),
        CODE(tavik::usb::kOpenFailed, -1),
        CODE(tavik::usb::kNothingRead, 0),
        CODE(tavik::usb::kWriteFailed, 0),
        CODE(tavik::usb::kUnknownPort, -1),
        CODE(tavik::usb::kClosed, 1),
        CODE(tavik::usb::kNotClosed, 0),
        CODE(tavik::usb::kAllWritten, 0),
        CODE(tavik::usb::kBadVendorText, -1),
        CODE(tavik::usb::kBadProductText, -2),
        CODE(tavik::usb::kIdTooLarge, -3),
        CODE(tavik::usb::kPrinterNotOpened, -4),
        CODE(tavik::usb::kWriteStalled, -10),
        // serial
        CODE(tavik::com::kOpenFailed, -1),
        CODE(tavik::com::kNoTimeoutMemory, -2),
        CODE(tavik::com::kNoSettingsMemory, -3),
        CODE(tavik::com::kBadDataBits, -12),
        CODE(tavik::com::kBadParity, -13),
        CODE(tavik::com::kBadDtrMode, -14),
        CODE(tavik::com::kBadStopBits, -15),
        CODE(tavik::com::kNothingMoved, 0),
        CODE(tavik::com::kAllWritten, 0),
        CODE(tavik::com::kWriteStalled, -10),
    };
    // EXPECT lets the loop run on after a mismatch, so one run lists every wrong code. The name is
    // streamed because the expression reads the same for all rows.
    for (const Code& c : codes) EXPECT_EQ(c.value, c.published) << c.name;
}

// Each type is tied to its own number, so swapping two names fails even though the set 1 to 4
// stays the same.
TEST(PortTypes, NamesStandForThePublishedNumbers) {
    EXPECT_EQ(PORT_USB, 1);
    EXPECT_EQ(PORT_COM, 2);
    EXPECT_EQ(PORT_NET, 3);
    EXPECT_EQ(PORT_LPT, 4);
}

#undef CODE

}  // namespace
