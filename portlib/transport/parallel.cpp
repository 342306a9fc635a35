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

#include "core/result_codes.h"
#include "platform/device.h"
#include "platform/parallel_port.h"
#include "platform/text_conv.h"
#include "tavik.h"
#include "transport/pieces.h"
#include "transport/port_table.h"

namespace {

namespace codes = tavik::lpt;
using tavik::platform::DeviceHandle;
using tavik::platform::kNoDevice;

// One opened parallel port.  Closing it leaves the record in its place,
// closed: its number goes on designating it, and every call on it fails.
struct _STR_LPT {
    char name[11];          // the first 10 characters of the name, terminated
    DeviceHandle handle;    // the open device
};

using LptTable = tavik::PortTable<_STR_LPT>;

bool releasePort(_STR_LPT& record) {
    return tavik::platform::closeDevice(record.handle);
}

LptTable g_lptPorts(&releasePort, tavik::ClosedRecords::KeepInPlace);

// A read of n bytes ends after 20 + 20 n ms, a write of n bytes after
// 2000 + n ms.
constexpr tavik::platform::CommTimeouts kLptTimeouts{0, 20, 20, 1, 2000};


// Only the low 16 bits of a port number are used.  The hold keeps the
// device open until the transfer is over, whoever closes the port.
LptTable::Hold findPort(int port) {
    return g_lptPorts.find(static_cast<std::uint16_t>(port));
}

// With `hold`, the caller also gets a hold on its own record.
int addPort(DeviceHandle handle, const char* name, LptTable::Hold* hold) {
    namespace sys = tavik::platform;
    sys::CommTimeouts timeouts;
    sys::getCommTimeouts(handle, &timeouts);   // a device without time-outs still opens
    sys::setCommTimeouts(handle, kLptTimeouts);

    _STR_LPT record{};
    std::strncpy(record.name, name, sizeof record.name - 1);
    record.handle = handle;
    try {
        return g_lptPorts.add(record, hold);
    } catch (const std::bad_alloc&) {
        sys::closeDevice(handle);
        return codes::kOpenNoMemory;
    }
}

int writeRecord(const _STR_LPT& record, const char* data, unsigned int length) {
    tavik::platform::purge(record.handle);   // a device that keeps no buffers has nothing to drop
    std::uint32_t written = 0;
    if (!tavik::platform::writeDevice(record.handle, data, length, &written)) return codes::kNothingMoved;
    return static_cast<int>(written);
}

// OpenLptW; with `hold`, the caller also gets a hold on its own record.
int openWide(const tavik_wchar* name, LptTable::Hold* hold) {
    const DeviceHandle handle = tavik::platform::openParallelPort(name);
    if (handle == kNoDevice) return codes::kOpenFailed;
    try {
        const std::string narrow =
            tavik::platform::narrowText(name, tavik::platform::kThreadAnsiCodePage, nullptr);
        return addPort(handle, narrow.c_str(), hold);
    } catch (const std::bad_alloc&) {
        tavik::platform::closeDevice(handle);
        return codes::kOpenNoMemory;
    }
}

}  // namespace

extern "C" {

int TAVIK_CALL OpenLptA(const char* name) try {
    const DeviceHandle handle = tavik::platform::openParallelPort(name);
    if (handle == kNoDevice) return codes::kOpenFailed;
    return addPort(handle, name, nullptr);
} catch (...) {
    return codes::kOpenNoMemory;
}

int TAVIK_CALL OpenLptW(const tavik_wchar* name) try {
    return openWide(name, nullptr);
} catch (...) {
    return codes::kOpenNoMemory;
}

int TAVIK_CALL ReadLpt(int port, char* buffer, unsigned int length) try {
    const LptTable::Hold record = findPort(port);
    if (!record) return codes::kNothingMoved;
    std::uint32_t got = 0;
    if (!tavik::platform::readDevice(record->handle, buffer, length, &got)) return codes::kNothingMoved;
    return static_cast<int>(got);
} catch (...) {
    return codes::kNothingMoved;
}

int TAVIK_CALL WriteLpt(int port, const char* data, unsigned int length) try {
    const LptTable::Hold record = findPort(port);
    if (!record) return codes::kNothingMoved;
    return writeRecord(*record, data, length);
} catch (...) {
    return codes::kNothingMoved;
}

int TAVIK_CALL CloseLpt(int port) try {
    return g_lptPorts.close(static_cast<std::uint16_t>(port)) == tavik::CloseResult::Closed
               ? codes::kClosed
               : codes::kNotClosed;
} catch (...) {
    return codes::kNotClosed;
}

int TAVIK_CALL Lptportwrite(const tavik_wchar* name, unsigned int length, const char* data) try {
    // The port is addressed through its own record from open to close, never
    // by number: numbers repeat every 65536 records (only their low 16 bits
    // count), and other threads may open ports meanwhile.
    LptTable::Hold own;
    if (openWide(name, &own) < 0) return codes::kPortNotOpened;

    // A write that moves nothing ends the transfer, and so does a close of
    // this port by another thread.
    const bool allWritten = tavik::transport::writeHeldInPieces(own, writeRecord, length, data);
    g_lptPorts.close(std::move(own));
    return allWritten ? codes::kAllWritten : codes::kWriteStalled;
} catch (...) {
    return codes::kPortNotOpened;
}

}  // extern "C"
