// Parallel port transport.  Closed ports keep their records, so the numbers
// of all other ports stay valid for as long as the library is loaded.
//
// No C++ exception leaves an export: each ends in a catch-all that turns one
// (no memory, above all) into the export's own code; a device already opened
// is closed again where the exception is caught.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/port_table.h"
#include "core/result_codes.h"
#include "platform/device.h"
#include "platform/parallel_port.h"
#include "platform/text_conv.h"
#include "tavik.h"

namespace {

namespace codes = tavik::lpt;
using tavik::platform::DeviceHandle;
using tavik::platform::kNoDevice;

// One opened parallel port; closing it leaves the record with no device.
struct _STR_LPT {
    char name[11];          // the first 10 characters of the name, terminated
    DeviceHandle handle;    // the open device, or kNoDevice once closed
};

tavik::PortTable<_STR_LPT> g_lptPorts;

// A read of n bytes ends after 20 + 20 n ms, a write of n bytes after
// 2000 + n ms.
constexpr tavik::platform::CommTimeouts kLptTimeouts{0, 20, 20, 1, 2000};

// Largest piece the one-call write hands to a single write.
constexpr std::uint32_t kPieceLimit = 0xFFFF;

// Only the low 16 bits of a port number are used.
DeviceHandle openHandleOf(int port) {
    const _STR_LPT* record = g_lptPorts.find(static_cast<std::uint16_t>(port));
    return record == nullptr ? kNoDevice : record->handle;
}

int addPort(DeviceHandle handle, const char* name) {
    namespace sys = tavik::platform;
    sys::CommTimeouts timeouts;
    sys::getCommTimeouts(handle, &timeouts);   // a device without time-outs still opens
    sys::setCommTimeouts(handle, kLptTimeouts);

    _STR_LPT record{};
    std::strncpy(record.name, name, sizeof record.name - 1);
    record.handle = handle;
    try {
        return g_lptPorts.add(record);
    } catch (const std::bad_alloc&) {
        sys::closeDevice(handle);
        return codes::kOpenNoMemory;
    }
}

}  // namespace

extern "C" {

int TAVIK_CALL OpenLptA(const char* name) try {
    const DeviceHandle handle = tavik::platform::openParallelPort(name);
    if (handle == kNoDevice) return codes::kOpenFailed;
    return addPort(handle, name);
} catch (...) {
    return codes::kOpenNoMemory;
}

int TAVIK_CALL OpenLptW(const tavik_wchar* name) try {
    const DeviceHandle handle = tavik::platform::openParallelPort(name);
    if (handle == kNoDevice) return codes::kOpenFailed;
    try {
        const std::string narrow =
            tavik::platform::narrowText(name, tavik::platform::kThreadAnsiCodePage, nullptr);
        return addPort(handle, narrow.c_str());
    } catch (const std::bad_alloc&) {
        tavik::platform::closeDevice(handle);
        return codes::kOpenNoMemory;
    }
} catch (...) {
    return codes::kOpenNoMemory;
}

int TAVIK_CALL ReadLpt(int port, char* buffer, unsigned int length) try {
    const DeviceHandle handle = openHandleOf(port);
    if (handle == kNoDevice) return codes::kNothingMoved;
    std::uint32_t got = 0;
    if (!tavik::platform::readDevice(handle, buffer, length, &got)) return codes::kNothingMoved;
    return static_cast<int>(got);
} catch (...) {
    return codes::kNothingMoved;
}

int TAVIK_CALL WriteLpt(int port, const char* data, unsigned int length) try {
    const DeviceHandle handle = openHandleOf(port);
    if (handle == kNoDevice) return codes::kNothingMoved;
    tavik::platform::purge(handle);   // a device that keeps no buffers has nothing to drop
    std::uint32_t written = 0;
    if (!tavik::platform::writeDevice(handle, data, length, &written)) return codes::kNothingMoved;
    return static_cast<int>(written);
} catch (...) {
    return codes::kNothingMoved;
}

int TAVIK_CALL CloseLpt(int port) try {
    _STR_LPT* record = g_lptPorts.find(static_cast<std::uint16_t>(port));
    if (record == nullptr || record->handle == kNoDevice) return codes::kNotClosed;
    const bool closed = tavik::platform::closeDevice(record->handle);
    record->handle = kNoDevice;
    return closed ? codes::kClosed : codes::kNotClosed;
} catch (...) {
    return codes::kNotClosed;
}

int TAVIK_CALL Lptportwrite(const tavik_wchar* name, unsigned int length, const char* data) try {
    const int port = OpenLptW(name);
    if (port < 0) return codes::kPortNotOpened;

    std::uint32_t writtenSoFar = 0;
    while (writtenSoFar < length) {
        const std::uint32_t left = length - writtenSoFar;
        const std::uint32_t piece = left < kPieceLimit ? left : kPieceLimit;
        const int written = WriteLpt(port, data + writtenSoFar, piece);
        if (written <= 0) {
            CloseLpt(port);
            return codes::kWriteStalled;
        }
        writtenSoFar += static_cast<std::uint32_t>(written);
    }
    CloseLpt(port);
    return codes::kAllWritten;
} catch (...) {
    return codes::kPortNotOpened;
}

}  // extern "C"
