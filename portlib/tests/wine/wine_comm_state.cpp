/*
 * The device-control block that the Windows layer hands to SetCommState,
 * built for the settings of each serial open call and compared field by
 * field with what Windows takes: the caller's line settings, binary mode,
 * distinct XON and XOFF characters, and nothing else set.
 *   wine_comm_state.exe
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "platform/win32/comm_state_win32.h"
#include "wine_checks.h"

namespace {

using tavik::platform::LineSettings;

struct Case {
    const char* what;
    LineSettings settings;
};

// The block a correct builder gives: cleared, then only these fields.
DCB expectedBlock(const LineSettings& s) {
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = s.baudRate;
    dcb.fBinary = 1;
    dcb.fDtrControl = s.dtrControl;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = s.parity;
    dcb.StopBits = s.stopBits;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

}  // namespace

int main() {
    using namespace tavik::platform;
    const Case cases[] = {
        {"OpenCOM and OpenComA: 8 data bits, no parity, one stop bit, DTR on",
         {19200, 8, kParityNone, kOneStopBit, kDtrOn}},
        {"OpenComW: 7 data bits, even parity, two stop bits, DTR handshake",
         {4800, 7, kParityEven, kTwoStopBits, kDtrHandshake}},
        {"OpenComW: 5 data bits, mark parity, one and a half stop bits, DTR off",
         {110, 5, kParityMark, kOne5StopBits, kDtrOff}},
        {"OpenComW: space parity at an odd rate", {250000, 8, kParitySpace, kOneStopBit, kDtrOn}},
    };
    for (const Case& c : cases) {
        const DCB got = commStateFor(c.settings);
        const DCB want = expectedBlock(c.settings);
        char what[200];
        snprintf(what, sizeof what, "%s: the block", c.what);
        EXPECT_TRUE(memcmp(&got, &want, sizeof got) == 0, what, 0);
        snprintf(what, sizeof what, "%s: binary mode", c.what);
        EXPECT_EQ(got.fBinary, 1, what);
        snprintf(what, sizeof what, "%s: XON and XOFF differ", c.what);
        EXPECT_TRUE(got.XonChar != got.XoffChar, what, got.XonChar);
        snprintf(what, sizeof what, "%s: no flow control, no parity check, RTS off", c.what);
        EXPECT_TRUE(!got.fOutX && !got.fInX && !got.fOutxCtsFlow && !got.fOutxDsrFlow &&
                        !got.fDsrSensitivity && !got.fParity && got.fRtsControl == RTS_CONTROL_DISABLE &&
                        !got.fErrorChar && !got.fNull && !got.fAbortOnError,
                    what, 0);
    }
    return finishChecks();
}
