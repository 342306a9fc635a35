// USB printers through SetupAPI and the USB printing class driver: the
// interfaces of the USB printer class, a synchronous read-write handle and an
// overlapped read handle on each printer.
#include "platform/usb_devices.h"

#include <windows.h>
#include <setupapi.h>

#include <new>
#include <vector>

namespace tavik::platform {

namespace {

// The USB printing device interface class.
const GUID kUsbPrintInterfaceClass = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

class SetupApiInterfaceList : public UsbInterfaceList {
public:
    explicit SetupApiInterfaceList(HDEVINFO set) : set_(set) {}
    ~SetupApiInterfaceList() override { SetupDiDestroyDeviceInfoList(set_); }
    SetupApiInterfaceList(const SetupApiInterfaceList&) = delete;
    SetupApiInterfaceList& operator=(const SetupApiInterfaceList&) = delete;

    bool interfaceFlags(unsigned index, std::uint32_t* flags) override {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set_, nullptr, &kUsbPrintInterfaceClass, index, &data)) {
            return false;
        }
        current_ = data;
        currentIndex_ = index;
        haveCurrent_ = true;
        *flags = data.Flags;
        return true;
    }

    bool devicePath(unsigned index, UsbPath* path) override {
        if (!haveCurrent_ || currentIndex_ != index) {
            std::uint32_t flags = 0;
            if (!interfaceFlags(index, &flags)) return false;
        }
        // First only the size, then the detail into a buffer of that size.
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set_, &current_, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
        std::vector<unsigned char> buffer;
        try {
            buffer.resize(required);
        } catch (const std::bad_alloc&) {
            return false;
        }
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set_, &current_, detail, required, nullptr, nullptr)) {
            return false;
        }
        path->assign(detail->DevicePath);
        return true;
    }

private:
    HDEVINFO set_;
    SP_DEVICE_INTERFACE_DATA current_{};
    unsigned currentIndex_ = 0;
    bool haveCurrent_ = false;
};

HANDLE toWin(UsbHandle handle) { return reinterpret_cast<HANDLE>(handle); }
UsbHandle fromWin(HANDLE handle) { return reinterpret_cast<UsbHandle>(handle); }

}  // namespace

std::unique_ptr<UsbInterfaceList> listUsbPrinterInterfaces() {
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbPrintInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    try {
        return std::make_unique<SetupApiInterfaceList>(set);
    } catch (...) {
        SetupDiDestroyDeviceInfoList(set);
        throw;
    }
}

UsbHandle openUsbWriteChannel(const UsbPath& path) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // A null handle never comes from CreateFileW; failure is INVALID_HANDLE_VALUE.
    return handle == INVALID_HANDLE_VALUE ? kUsbBadHandle : fromWin(handle);
}

UsbHandle openUsbReadChannel(const UsbPath& path, UsbHandle) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    return handle == INVALID_HANDLE_VALUE ? kUsbBadHandle : fromWin(handle);
}

bool writeUsb(UsbHandle channel, const void* data, std::uint32_t length, std::uint32_t* written) {
    DWORD n = 0;
    const BOOL ok = WriteFile(toWin(channel), data, length, &n, nullptr);
    *written = n;
    return ok != FALSE;
}

std::uint32_t readUsb(UsbHandle channel, void* buffer, std::uint32_t length, std::uint32_t timeoutMs) {
    HANDLE handle = toWin(channel);
    // The read channel is overlapped, so every read carries an overlapped
    // record; a time-out of 0 waits for it without limit.
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return 0;

    DWORD got = 0;
    if (!ReadFile(handle, buffer, length, nullptr, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            CloseHandle(overlapped.hEvent);
            return 0;
        }
        const DWORD wait = WaitForSingleObject(overlapped.hEvent, timeoutMs == 0 ? INFINITE : timeoutMs);
        if (wait != WAIT_OBJECT_0) {
            // Abandon the read and let it finish with the buffer before it
            // goes back to the caller.  A read that completed in that moment
            // after all still counts: its bytes are in the buffer and would
            // otherwise be lost.
            CancelIo(handle);
            if (!GetOverlappedResult(handle, &overlapped, &got, TRUE)) got = 0;
            CloseHandle(overlapped.hEvent);
            return got;
        }
    }
    if (!GetOverlappedResult(handle, &overlapped, &got, FALSE)) got = 0;
    CloseHandle(overlapped.hEvent);
    return got;
}

bool closeUsbChannel(UsbHandle channel) {
    return CloseHandle(toWin(channel)) != FALSE;
}

}  // namespace tavik::platform
