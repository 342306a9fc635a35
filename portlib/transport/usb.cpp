// USB printer transport: the table of open USB ports and the exported open,
// read, write and close calls, plus the one-call usbportwrite.
//
// A port opened by OpenUsb or OpenUsbTO holds two channels on the printer: a
// synchronous read-write channel for writing and a read channel for reads
// that give up after the port's read time-out.  A port opened by OpenUsbEx
// (also the one inside usbportwrite) holds only the write channel; reads on
// it return 0 at once, and CloseUsb closes and removes it like any other.
//
// No C++ exception leaves an export: each ends in a catch-all that turns one
// (no memory, above all) into the export's own code; an open gives -2 then,
// and channels it had opened are closed again.
#include "transport/usb.h"

#include <cstdint>

#include "core/result_codes.h"
#include "platform/usb_devices.h"
#include "tavik.h"
#include "transport/pieces.h"
#include "transport/port_table.h"
#include "transport/usb_discovery.h"

namespace {

using tavik::platform::UsbHandle;
using tavik::platform::kUsbBadHandle;
using tavik::platform::kUsbNullHandle;

// One open USB port.
struct _STR_USB {
    std::uint16_t vendorId;    // recorded by OpenUsbEx; 0 otherwise
    std::uint16_t productId;   // recorded by OpenUsbEx; 0 otherwise
    std::uint32_t readTimeout; // ms; 0 blocks without limit
    UsbHandle writeHandle;     // synchronous read-write channel
    UsbHandle readHandle;      // read channel; null for ports opened by ids
};

// Read time-outs of the open calls that do not take one.
constexpr std::uint32_t kOpenUsbReadTimeout = 1000;
constexpr std::uint32_t kOpenUsbExReadTimeout = 500;

using UsbTable = tavik::PortTable<_STR_USB>;

// Closes the write channel (its result does not count), then the read
// channel; a port opened by ids has none and counts as closed all the same
// (usbportwrite relies on this to leave nothing behind).
bool releasePort(_STR_USB& record) {
    tavik::platform::closeUsbChannel(record.writeHandle);
    if (record.readHandle == kUsbNullHandle) return true;
    return tavik::platform::closeUsbChannel(record.readHandle);
}

UsbTable g_usbPorts(&releasePort, tavik::ClosedRecords::Erase);

// Only the low 16 bits of a USB port number count.  The hold keeps the
// channels open until the transfer is over, whoever closes the port.
UsbTable::Hold findPort(int port) { return g_usbPorts.find(static_cast<std::uint16_t>(port)); }

// The channels of a record on its way into the table: closed again when it
// does not get there (a failed open, or no memory for the table).
class PendingChannels {
public:
    explicit PendingChannels(_STR_USB& record) : record_(record) {}
    PendingChannels(const PendingChannels&) = delete;
    PendingChannels& operator=(const PendingChannels&) = delete;
    ~PendingChannels() {
        if (kept_) return;
        closeIfOpen(record_.writeHandle);
        closeIfOpen(record_.readHandle);
    }
    // Appends the record; its channels belong to the table from then on.
    int keep(UsbTable::Hold* hold = nullptr) {
        const int port = g_usbPorts.add(record_, hold);
        kept_ = true;
        return port;
    }

private:
    static void closeIfOpen(UsbHandle handle) {
        if (handle != kUsbNullHandle && handle != kUsbBadHandle) tavik::platform::closeUsbChannel(handle);
    }
    _STR_USB& record_;
    bool kept_ = false;
};

int writeRecord(const _STR_USB& record, const char* data, unsigned int length) {
    if (record.writeHandle == kUsbNullHandle) return tavik::usb::kUnknownPort;
    if (data == nullptr && length > 0) return tavik::usb::kWriteFailed;
    std::uint32_t written = 0;
    if (!tavik::platform::writeUsb(record.writeHandle, data, length, &written)) {
        return tavik::usb::kWriteFailed;
    }
    return static_cast<int>(written);
}

// Opens the first printer of a supported vendor with both channels.  Without
// `strict` the port is recorded whatever the channels' state (their transfers
// then fail); with it, a channel that fails to open fails the whole open.
int openSupportedPrinter(std::uint32_t readTimeout, bool strict) {
    _STR_USB record{0, 0, readTimeout, kUsbNullHandle, kUsbNullHandle};
    PendingChannels pending(record);
    const tavik::usb::Match match{tavik::usb::MatchMode::SupportedVendor, 0, 0};
    const int found = tavik::usb::FindUsbPrinter(match, [&](const tavik::platform::UsbPath& path) {
        record.writeHandle = tavik::platform::openUsbWriteChannel(path);
        record.readHandle = tavik::platform::openUsbReadChannel(path, record.writeHandle);
    });
    if (found != tavik::usb::kFound) return found;

    if (strict && (record.writeHandle == kUsbBadHandle || record.readHandle == kUsbBadHandle)) {
        return tavik::usb::kOpenFailed;   // the channel that did open is closed again
    }
    return pending.keep();
}

// OpenUsbEx; with `hold`, the caller also gets a hold on its own record.
int openById(int vendorId, int productId, UsbTable::Hold* hold) {
    _STR_USB record{0, 0, kOpenUsbExReadTimeout, kUsbNullHandle, kUsbNullHandle};
    PendingChannels pending(record);
    const tavik::usb::Match match{tavik::usb::MatchMode::ExactId, vendorId, productId};
    const int found = tavik::usb::FindUsbPrinter(match, [&](const tavik::platform::UsbPath& path) {
        record.writeHandle = tavik::platform::openUsbWriteChannel(path);
    });
    if (found != tavik::usb::kFound) return found;
    record.vendorId = static_cast<std::uint16_t>(vendorId);
    record.productId = static_cast<std::uint16_t>(productId);
    return pending.keep(hold);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace tavik::usb {

int parseIdText(const char* text) {
    constexpr int kMaxIdTextLength = 100;
    std::uint32_t value = 0;
    if (text == nullptr) return 0;
    for (int i = 0; i < kMaxIdTextLength && text[i] != '\0'; ++i) {
        const int digit = hexDigitValue(text[i]);
        value = digit < 0 ? 0 : value * 16u + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace tavik::usb

extern "C" {

int TAVIK_CALL OpenUsb(void) try {
    return openSupportedPrinter(kOpenUsbReadTimeout, false);
} catch (...) {
    return tavik::usb::kNoMemory;
}

int TAVIK_CALL OpenUsbTO(int readTimeoutMs) try {
    // A negative time-out is taken as unsigned: -1 is a timed read without limit.
    return openSupportedPrinter(static_cast<std::uint32_t>(readTimeoutMs), true);
} catch (...) {
    return tavik::usb::kNoMemory;
}

int TAVIK_CALL OpenUsbEx(int vendorId, int productId) try {
    return openById(vendorId, productId, nullptr);
} catch (...) {
    return tavik::usb::kNoMemory;
}

int TAVIK_CALL ReadUsb(int port, char* buffer, unsigned int length) try {
    const UsbTable::Hold record = findPort(port);
    if (!record || record->readHandle == kUsbNullHandle) return tavik::usb::kNothingRead;
    if (buffer == nullptr && length > 0) return tavik::usb::kNothingRead;
    const std::uint32_t got = tavik::platform::readUsb(record->readHandle, buffer, length, record->readTimeout);
    return static_cast<int>(got);
} catch (...) {
    return tavik::usb::kNothingRead;
}

int TAVIK_CALL WriteUsb(int port, const char* data, unsigned int length) try {
    const UsbTable::Hold record = findPort(port);
    if (!record) return tavik::usb::kUnknownPort;
    return writeRecord(*record, data, length);
} catch (...) {
    return tavik::usb::kWriteFailed;
}

int TAVIK_CALL CloseUsb(int port) try {
    const tavik::CloseResult result = g_usbPorts.close(
        static_cast<std::uint16_t>(port),
        [](const _STR_USB& record) { return record.writeHandle != kUsbNullHandle; });
    return result == tavik::CloseResult::Closed ? tavik::usb::kClosed : tavik::usb::kNotClosed;
} catch (...) {
    return tavik::usb::kNotClosed;
}

int TAVIK_CALL usbportwrite(const char* vendorIdText, const char* productIdText,
                            unsigned int length, const char* data) try {
    const int vendorId = tavik::usb::parseIdText(vendorIdText);
    if (vendorId <= 0) return tavik::usb::kBadVendorText;
    const int productId = tavik::usb::parseIdText(productIdText);
    if (productId <= 0) return tavik::usb::kBadProductText;
    if (vendorId > 0xFFFF || productId > 0xFFFF) return tavik::usb::kIdTooLarge;

    // The port is addressed through its own record from open to close, never
    // by number: other threads may open and close ports meanwhile.  A close
    // of this port by another thread ends the transfer like a failed write.
    UsbTable::Hold own;
    if (openById(vendorId, productId, &own) <= 0) return tavik::usb::kPrinterNotOpened;
    const bool allWritten = tavik::transport::writeHeldInPieces(own, writeRecord, length, data);
    g_usbPorts.close(std::move(own));
    return allWritten ? tavik::usb::kAllWritten : tavik::usb::kWriteStalled;
} catch (...) {
    return tavik::usb::kPrinterNotOpened;
}

}  // extern "C"
