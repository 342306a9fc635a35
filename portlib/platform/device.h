// Character devices (serial and parallel ports) as the transports use them:
// exclusive synchronous access, comm time-outs, line settings, purge, read,
// write and close.  One implementation per operating system
// (platform/<os>/device_<os>.cpp); nothing here decides policy.
//
// Device names are given the way a Windows caller writes them ("COM3",
// "\\.\COM12", "LPT1").  Windows opens them as they stand.  Elsewhere they map
// to device files in this order:
//   1. a leading device-namespace prefix "\\.\" is dropped;
//   2. "COMn" (any letter case, n = 1, 2, ...) is /dev/ttyS(n-1);
//   3. a name beginning with '/' is a path used as it stands;
//   4. any other name is looked up under /dev/ ("ttyUSB0" -> /dev/ttyUSB0).
#ifndef TAVIK_PLATFORM_DEVICE_H
#define TAVIK_PLATFORM_DEVICE_H

#include <cstdint>

#include "tavik.h"

namespace tavik::platform {

// The operating system's handle of an open device: a HANDLE on Windows, a
// file descriptor elsewhere, held as an integer wide enough for either.
using DeviceHandle = std::intptr_t;

// No device (INVALID_HANDLE_VALUE on Windows, -1 elsewhere).
inline constexpr DeviceHandle kNoDevice = -1;

// Time-outs in milliseconds, as Windows' COMMTIMEOUTS.  A read of n bytes
// gives up after readTotalMultiplier * n + readTotalConstant ms, or waits
// until n bytes have arrived when the interval and both total values are 0;
// a write likewise with the write values (0 and 0: no time-out).  An interval
// above 0 also ends a read when that many ms pass between two bytes after the
// first; an interval of 0xFFFFFFFF with both read totals 0 returns at once
// with what has arrived.
struct CommTimeouts {
    std::uint32_t readInterval = 0;
    std::uint32_t readTotalMultiplier = 0;
    std::uint32_t readTotalConstant = 0;
    std::uint32_t writeTotalMultiplier = 0;
    std::uint32_t writeTotalConstant = 0;
};

// Line settings, with Windows' DCB codes.  Everything not listed is off: no
// flow control of any kind, no parity checking, RTS held off.
enum : std::uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
enum : std::uint8_t { kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2 };
enum : std::uint8_t { kDtrOff = 0, kDtrOn = 1, kDtrHandshake = 2 };

struct LineSettings {
    std::uint32_t baudRate = 9600;   // any value; passed on unchecked
    std::uint8_t dataBits = 8;       // 5 to 8 (4 is taken as 5 where the system lacks it)
    std::uint8_t parity = kParityNone;
    std::uint8_t stopBits = kOneStopBit;
    std::uint8_t dtrControl = kDtrOn;
};

// Opens a device for reading and writing, exclusively (a second open of the
// same device, by this process or another, fails while this one is open) and
// for synchronous transfers.  kNoDevice when it cannot be opened or the name
// is null.
DeviceHandle openDevice(const char* name);
DeviceHandle openDevice(const tavik_wchar* name);

// The device's current time-outs; false (and `out` untouched) when the
// device takes none.
bool getCommTimeouts(DeviceHandle device, CommTimeouts* out);
// Sets all five time-outs; false when the device takes none.
bool setCommTimeouts(DeviceHandle device, const CommTimeouts& timeouts);

// Applies line settings; false when the device refuses them (not a serial
// line).  A baud rate the hardware cannot produce is not an error.
bool setLineSettings(DeviceHandle device, const LineSettings& settings);

// Discards everything received and not yet read.  Output still waiting to
// be sent is kept: a write returns once the system or the driver has queued
// the bytes, and dropping that queue would lose bytes already reported as
// written.
bool purge(DeviceHandle device);

// One synchronous read of up to `length` bytes under the read time-outs.
// True with *transferred = bytes read (possibly 0 on a time-out); false when
// the read failed (*transferred then holds what arrived before the failure).
bool readDevice(DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred);

// One synchronous write of `length` bytes under the write time-outs; returns
// when all bytes have been handed to the device or the time-out ends it.
// True with *transferred = bytes written; false when the write failed.
bool writeDevice(DeviceHandle device, const void* data, std::uint32_t length, std::uint32_t* transferred);

// Closes the device; false when the handle was not an open device.
bool closeDevice(DeviceHandle device);

}  // namespace tavik::platform

#endif
