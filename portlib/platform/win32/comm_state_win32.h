// The device-control block that carries a serial port's line settings.
#ifndef TAVIK_PLATFORM_WIN32_COMM_STATE_WIN32_H
#define TAVIK_PLATFORM_WIN32_COMM_STATE_WIN32_H

#include <windows.h>

#include "platform/device.h"

namespace tavik::platform {

// A cleared block with the line settings filled in, so that everything else
// is off: no flow control of any kind, no parity checking, RTS held off, no
// error, end or event characters.  Windows takes only binary mode and refuses
// a block whose XON and XOFF characters are equal, so those are the usual
// DC1 and DC3; with XON/XOFF flow control off they change nothing else.
inline DCB commStateFor(const LineSettings& settings) {
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baudRate;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = settings.dtrControl & 3;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stopBits;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

}  // namespace tavik::platform

#endif
