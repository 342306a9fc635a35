// Serial port transport: opens a COM device with time-outs and line settings,
// keeps it in the serial table of open ports, and reads, writes and closes it
// by port number.  comportwrite opens, writes everything and closes in one
// call; OpenComA hands the device's handle to the caller instead of entering
// it in the table.  All transfers are synchronous.
//
// No C++ exception leaves an export: each ends in a catch-all that turns one
// (no memory, above all) into the export's own code.  What can throw comes
// before the device is opened, or is caught where the device must be closed
// again: no memory before the line settings gives -2, from them on -3.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/result_codes.h"
#include "platform/device.h"
#include "platform/text_conv.h"
#include "tavik.h"
#include "transport/pieces.h"
#include "transport/port_table.h"
#include "transport/serial_ports.h"

namespace dev = tavik::platform;

// One open serial port.  The name is kept for the record only.
struct _STR_COM {
    char name[11];
    dev::DeviceHandle handle;
};

namespace {

using ComTable = tavik::PortTable<_STR_COM>;

bool releasePort(_STR_COM& record) {
    return dev::closeDevice(record.handle);
}

ComTable g_comPorts(&releasePort, tavik::ClosedRecords::Erase);

// Read time-outs of ports opened by name: 2 ms per byte asked for, plus 20.
constexpr std::uint32_t kNamedReadMultiplier = 2;
constexpr std::uint32_t kNamedReadConstant = 20;
// Names of this many characters or more get the device-namespace prefix.
constexpr std::size_t kPrefixFromLength = 5;

constexpr std::uint8_t kMaxDataBits = 8;
constexpr std::uint8_t kMinDataBits = 4;
constexpr std::uint8_t kMaxParity = dev::kParitySpace;
constexpr std::uint8_t kMaxDtrMode = dev::kDtrHandshake;
constexpr std::uint8_t kMaxStopBits = dev::kTwoStopBits;

// Appends an entry named by the first 10 characters of `name`; the new port
// number, or kNoSettingsMemory (device closed) when the table cannot grow.
// With `hold`, the caller also gets a hold on its own entry.
int addPort(const char* name, dev::DeviceHandle handle, ComTable::Hold* hold) {
    _STR_COM record{};
    std::strncpy(record.name, name, sizeof record.name - 1);
    record.handle = handle;
    try {
        return g_comPorts.add(record, hold);
    } catch (const std::bad_alloc&) {
        dev::closeDevice(handle);
        return tavik::com::kNoSettingsMemory;
    }
}

// Time-outs in a block of their own, as the settings are built up; null when
// there is no memory for it.
std::unique_ptr<dev::CommTimeouts> newTimeouts() {
    return std::unique_ptr<dev::CommTimeouts>(new (std::nothrow) dev::CommTimeouts());
}

std::unique_ptr<dev::LineSettings> newLineSettings() {
    return std::unique_ptr<dev::LineSettings>(new (std::nothrow) dev::LineSettings());
}

int writeEntry(const _STR_COM& entry, const char* data, std::uint32_t length) {
    // Whatever the printer sent that nobody read is stale once a new command
    // goes out: an answer read after this write belongs to this write.
    dev::purge(entry.handle);
    std::uint32_t sent = 0;
    if (!dev::writeDevice(entry.handle, data, length, &sent)) return tavik::com::kNothingMoved;
    return static_cast<int>(sent);
}

// The byte counts of ReadCom/WriteCom, by full-width port number.  The hold
// keeps the device open until the transfer is over, whoever closes the port.
int readPort(std::int64_t port, char* buffer, std::uint32_t length) {
    const ComTable::Hold entry = g_comPorts.find(port);
    if (!entry) return tavik::com::kNothingMoved;
    std::uint32_t got = 0;
    if (!dev::readDevice(entry->handle, buffer, length, &got)) return tavik::com::kNothingMoved;
    return static_cast<int>(got);
}

int writePort(std::int64_t port, const char* data, std::uint32_t length) {
    const ComTable::Hold entry = g_comPorts.find(port);
    if (!entry) return tavik::com::kNothingMoved;
    return writeEntry(*entry, data, length);
}

int closeResult(tavik::CloseResult result) {
    return result == tavik::CloseResult::Closed ? tavik::com::kClosed : tavik::com::kNotClosed;
}

std::size_t textLength(const tavik_wchar* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// OpenComW; with `hold`, the caller also gets a hold on its own entry.
int openNamedPort(const tavik_wchar* name, unsigned int baudRate, unsigned char parity,
                  unsigned char dataBits, unsigned char dtrMode, unsigned char stopBits,
                  ComTable::Hold* hold) {
    dev::DeviceHandle handle = dev::kNoDevice;
    if (name != nullptr) {
        // Short names ("COM9") open as they are; longer ones ("COM10") only
        // through the device namespace, whatever they start with.
        if (textLength(name) < kPrefixFromLength) {
            handle = dev::openDevice(name);
        } else {
            static const tavik_wchar kPrefix[] = {'\\', '\\', '.', '\\', 0};
            std::basic_string<tavik_wchar> path = kPrefix;
            path += name;
            handle = dev::openDevice(path.c_str());
        }
    }
    if (handle == dev::kNoDevice) return tavik::com::kOpenFailed;

    auto timeouts = newTimeouts();
    if (!timeouts) {
        dev::closeDevice(handle);
        return tavik::com::kNoTimeoutMemory;
    }
    timeouts->readTotalMultiplier = kNamedReadMultiplier;
    timeouts->readTotalConstant = kNamedReadConstant;
    dev::setCommTimeouts(handle, *timeouts);

    auto line = newLineSettings();
    if (!line) {
        dev::closeDevice(handle);
        return tavik::com::kNoSettingsMemory;
    }
    // The settings are checked only now, with the device already open and
    // given its time-outs; the first one out of range decides the code.
    int refused = 0;
    if (dataBits < kMinDataBits || dataBits > kMaxDataBits) {
        refused = tavik::com::kBadDataBits;
    } else if (parity > kMaxParity) {
        refused = tavik::com::kBadParity;
    } else if (dtrMode > kMaxDtrMode) {
        refused = tavik::com::kBadDtrMode;
    } else if (stopBits > kMaxStopBits) {
        refused = tavik::com::kBadStopBits;
    }
    if (refused != 0) {
        dev::closeDevice(handle);
        return refused;
    }
    line->baudRate = baudRate;
    line->dataBits = dataBits;
    line->parity = parity;
    line->stopBits = stopBits;
    line->dtrControl = dtrMode;
    dev::setLineSettings(handle, *line);

    // A name the code page cannot hold is recorded empty.
    bool converted = false;
    std::string narrow;
    try {
        narrow = tavik::platform::narrowText(name, tavik::platform::kThreadAnsiCodePage, &converted);
    } catch (const std::bad_alloc&) {
        dev::closeDevice(handle);
        return tavik::com::kNoSettingsMemory;
    }
    return addPort(converted ? narrow.c_str() : "", handle, hold);
}

}  // namespace

std::size_t tavik::com::openPortCount() {
    return g_comPorts.size();
}

extern "C" {

int TAVIK_CALL OpenCOM(int comNumber, int baudRate, int readTimeoutMs) try {
    // The record's name is "COMn"; COM10 and above need the device namespace.
    char name[32];
    char path[40];
    std::snprintf(name, sizeof name, "COM%d", comNumber);
    std::snprintf(path, sizeof path, comNumber < 10 ? "COM%d" : "\\\\.\\COM%d", comNumber);

    const dev::DeviceHandle handle = dev::openDevice(path);
    if (handle == dev::kNoDevice) return tavik::com::kOpenFailed;

    auto timeouts = newTimeouts();
    if (!timeouts) {
        dev::closeDevice(handle);
        return tavik::com::kNoTimeoutMemory;
    }
    // Only a total read time-out; 0 makes a read wait for every byte.
    timeouts->readTotalConstant = static_cast<std::uint32_t>(readTimeoutMs);
    dev::setCommTimeouts(handle, *timeouts);

    auto line = newLineSettings();
    if (!line) {
        dev::closeDevice(handle);
        return tavik::com::kNoSettingsMemory;
    }
    line->baudRate = static_cast<std::uint32_t>(baudRate);
    line->dataBits = 8;
    line->parity = dev::kParityNone;
    line->stopBits = dev::kOneStopBit;
    line->dtrControl = dev::kDtrOn;
    dev::setLineSettings(handle, *line);

    return addPort(name, handle, nullptr);
} catch (...) {
    return tavik::com::kNoTimeoutMemory;
}

int TAVIK_CALL OpenComW(const tavik_wchar* name, unsigned int baudRate, unsigned char parity,
                        unsigned char dataBits, unsigned char dtrMode, unsigned char stopBits) try {
    return openNamedPort(name, baudRate, parity, dataBits, dtrMode, stopBits, nullptr);
} catch (...) {
    return tavik::com::kNoTimeoutMemory;
}

int TAVIK_CALL OpenComA(const char* devicePath, unsigned int baudRate) try {
    const dev::DeviceHandle handle = dev::openDevice(devicePath);
    if (handle == dev::kNoDevice) return tavik::com::kOpenFailed;

    dev::CommTimeouts timeouts;
    timeouts.readTotalMultiplier = kNamedReadMultiplier;
    timeouts.readTotalConstant = kNamedReadConstant;
    dev::setCommTimeouts(handle, timeouts);

    dev::LineSettings line;
    line.baudRate = baudRate;
    line.dataBits = 8;
    line.parity = dev::kParityNone;
    line.stopBits = dev::kOneStopBit;
    line.dtrControl = dev::kDtrOn;
    dev::setLineSettings(handle, line);

    // The caller owns the handle from here on; the table never sees it.
    return static_cast<int>(handle);
} catch (...) {
    return tavik::com::kOpenFailed;
}

int TAVIK_CALL ReadCom(unsigned short port, char* buffer, unsigned short length) try {
    return readPort(port, buffer, length);
} catch (...) {
    return tavik::com::kNothingMoved;
}

int TAVIK_CALL WriteCom(unsigned short port, const char* data, unsigned int length) try {
    return writePort(port, data, length);
} catch (...) {
    return tavik::com::kNothingMoved;
}

int TAVIK_CALL CloseCom(unsigned short port) try {
    return closeResult(g_comPorts.close(port));
} catch (...) {
    return tavik::com::kNotClosed;
}

int TAVIK_CALL comportwrite(const tavik_wchar* name, unsigned int baudRate, unsigned char parity,
                            unsigned char dataBits, unsigned char dtrMode, unsigned char stopBits,
                            unsigned int length, const char* data) try {
    // The port is addressed through its own entry from open to close, never
    // by number: other threads may open and close ports meanwhile.
    ComTable::Hold own;
    const int port = openNamedPort(name, baudRate, parity, dataBits, dtrMode, stopBits, &own);
    if (port <= 0) return port;

    // A write that moves nothing ends the transfer, and so does a close of
    // this port by another thread.
    const bool allWritten = tavik::transport::writeHeldInPieces(own, writeEntry, length, data);
    g_comPorts.close(std::move(own));
    return allWritten ? tavik::com::kAllWritten : tavik::com::kWriteStalled;
} catch (...) {
    return tavik::com::kNoTimeoutMemory;
}

}  // extern "C"
