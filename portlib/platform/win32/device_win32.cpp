// Character devices on Windows: CreateFile with share mode 0 for exclusive,
// synchronous access, and the comm functions for time-outs and line settings.
#include "platform/device.h"

#include <windows.h>

#include "platform/win32/comm_state_win32.h"

namespace tavik::platform {
namespace {

HANDLE toHandle(DeviceHandle device) {
    return reinterpret_cast<HANDLE>(device);
}

}  // namespace

DeviceHandle openDevice(const char* name) {
    if (name == nullptr) return kNoDevice;
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoDevice : reinterpret_cast<DeviceHandle>(h);
}

DeviceHandle openDevice(const tavik_wchar* name) {
    if (name == nullptr) return kNoDevice;
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoDevice : reinterpret_cast<DeviceHandle>(h);
}

bool getCommTimeouts(DeviceHandle device, CommTimeouts* out) {
    COMMTIMEOUTS t;
    if (out == nullptr || !GetCommTimeouts(toHandle(device), &t)) return false;
    out->readInterval = t.ReadIntervalTimeout;
    out->readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
    out->readTotalConstant = t.ReadTotalTimeoutConstant;
    out->writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
    out->writeTotalConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool setCommTimeouts(DeviceHandle device, const CommTimeouts& timeouts) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = timeouts.readInterval;
    t.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    return SetCommTimeouts(toHandle(device), &t) != FALSE;
}

bool setLineSettings(DeviceHandle device, const LineSettings& settings) {
    DCB dcb = commStateFor(settings);
    return SetCommState(toHandle(device), &dcb) != FALSE;
}

bool purge(DeviceHandle device) {
    // Only the input: a synchronous write may return while the driver still
    // queues its bytes (a USB-serial adapter does), and clearing the output
    // would throw away the tail of the caller's previous write.
    return PurgeComm(toHandle(device), PURGE_RXCLEAR) != FALSE;
}

bool readDevice(DeviceHandle device, void* buffer, std::uint32_t length, std::uint32_t* transferred) {
    DWORD n = 0;
    const BOOL ok = ReadFile(toHandle(device), buffer, length, &n, nullptr);
    if (transferred) *transferred = n;
    return ok != FALSE;
}

bool writeDevice(DeviceHandle device, const void* data, std::uint32_t length, std::uint32_t* transferred) {
    DWORD n = 0;
    const BOOL ok = WriteFile(toHandle(device), data, length, &n, nullptr);
    if (transferred) *transferred = n;
    return ok != FALSE;
}

bool closeDevice(DeviceHandle device) {
    return CloseHandle(toHandle(device)) != FALSE;
}

}  // namespace tavik::platform
