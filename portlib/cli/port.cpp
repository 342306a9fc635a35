// Printer ports through the port library's public interface only.
#include "port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "commands.h"
#include "system.h"
#include "tavik.h"
#include "text.h"

namespace tavik::cli {

namespace {

using Clock = std::chrono::steady_clock;

// How long one read call of a USB printer found by its vendor waits.
constexpr int kUsbReadSliceMs = 100;


// Fills in all four fields and returns false, so that a caller can report and leave with a single
// return. The texts go into std::string, so neither may be null; a failure without a library call
// passes "" instead.
bool fail(Failure* failure, int exitCode, const char* what, const char* call, int result) {
    failure->exitCode = exitCode;
    failure->what = what;
    failure->call = call;
    failure->result = result;
    return false;
}

// Only `text` is folded to lower case, and only A to Z, so `prefix` must itself be written in
// lower case. A text shorter than the prefix does not match, so after a match the indexes up to
// the prefix's length are valid.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Takes one to four digits in either case, so the value fits in 16 bits and cannot overflow.
bool parseHexId(const std::string& text, unsigned* id) {
    if (text.empty() || text.size() > 4) return false;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // "1a2b" goes 1, 26, 418, 6699, which is 0x1a2b.
        value = value * 16 + digit;
    }
    *id = value;
    // "0000" parses but is refused, since ids start at 0001; `*id` has been set to 0 by then.
    return value != 0;
}

// A dotted IPv4 address (four decimal octets); false for anything else.
bool parseDottedAddress(const std::string& text, unsigned* address) {
    unsigned value = 0;
    std::size_t start = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // The last octet runs to the end of the text, so anything after a third dot lands in that
        // part and must pass as one number.
        const std::size_t end = octet < 3 ? text.find('.', start) : text.size();
        long part = 0;
        // The npos test has to stay first: it keeps substr and the length test from working with
        // an end that was not found.
        if (end == std::string::npos || !parseNumber(text.substr(start, end - start), 0, 255, &part) ||
            end - start > 3) {
            return false;
        }
        value = (value << 8) | static_cast<unsigned>(part);
        start = end + 1;
    }
    *address = value;
    return true;
}

// Gives the call's name for the time-out failure in Port::read, which the transports share after
// their switch.
const char* readCall(Transport transport) {
    switch (transport) {
    case Transport::Usb: return "ReadUsb";
    case Transport::Serial: return "ReadCom";
    case Transport::Parallel: return "ReadLpt";
    case Transport::Network: return "ReadFromNetPort";
    }
    return "";
}

WideText wideName(const std::string& name) {
    WideText wide;
    utf8ToWide(name, &wide);   // checked when the port was read
    return wide;
}

}  // namespace

// Fills `where` as it goes, so after a false return it may be partly set and must not be used.
// Fields the text doesn't mention keep what they held, which for a fresh PortAddress means 9600
// baud and TCP port 9100.
bool parsePort(const std::string& text, PortAddress* where, std::string* error) {
    where->text = text;
    // The size test comes before text[3], which exists only when more than the three letters were
    // given. A text such as "usbx" is not taken here and ends in the general error.
    if (startsWithNoCase(text, "usb") && (text.size() == 3 || text[3] == ':')) {
        where->transport = Transport::Usb;
        if (text.size() == 3) return true;
        // In "usb:1a2b:0001" the search from 4 finds the colon at 8, giving "1a2b" and "0001". A
        // further colon would fall into the product id and be refused as no hex digit.
        const std::size_t colon = text.find(':', 4);
        if (colon == std::string::npos || !parseHexId(text.substr(4, colon - 4), &where->vendorId) ||
            !parseHexId(text.substr(colon + 1), &where->productId)) {
            *error = "a USB printer is usb or usb:VVVV:PPPP (hexadecimal ids from 0001 to ffff)";
            return false;
        }
        where->usbByIds = true;
        return true;
    }
    if (startsWithNoCase(text, "com:")) {
        where->transport = Transport::Serial;
        std::string rest = text.substr(4);
        // The last @ splits off the baud rate, so a name may contain an earlier one. "COM3@115200"
        // splits at 4 and leaves "COM3" with 115200.
        const std::size_t at = rest.rfind('@');
        if (at != std::string::npos) {
            long baud = 0;
            if (!parseNumber(rest.substr(at + 1), 50, 999999999, &baud)) {
                *error = "the baud rate after @ is a number from 50 up";
                return false;
            }
            where->baud = static_cast<unsigned>(baud);
            rest.resize(at);
        }
        where->name = rest;
    } else if (startsWithNoCase(text, "lpt:")) {
        where->transport = Transport::Parallel;
        where->name = text.substr(4);
    } else if (startsWithNoCase(text, "tcp:")) {
        where->transport = Transport::Network;
        where->host = text.substr(4);
        const std::size_t colon = where->host.rfind(':');
        if (colon != std::string::npos) {
            long port = 0;
            if (!parseNumber(where->host.substr(colon + 1), 1, 65535, &port)) {
                *error = "the TCP port after the host is a number from 1 to 65535";
                return false;
            }
            where->tcpPort = static_cast<int>(port);
            where->host.resize(colon);
        }
        // Tested after the port is cut off, so that "tcp::9100" is refused as well as "tcp:".
        if (where->host.empty()) {
            *error = "a network printer is tcp:HOST or tcp:HOST:PORT";
            return false;
        }
        // Returns before the name check below, because a network port leaves `name` empty.
        return true;
    } else {
        *error = "a port is usb, usb:VVVV:PPPP, com:NAME[@BAUD], lpt:NAME or tcp:HOST[:PORT]";
        return false;
    }
    WideText unused;
    if (where->name.empty() || !utf8ToWide(where->name, &unused)) {
        *error = "the port needs a name, such as com:COM3 or lpt:LPT1";
        return false;
    }
    return true;
}

// Must succeed before a network port is opened or sent to, since both use `address` and not
// `host`. Other transports pass unchanged.
bool resolvePort(PortAddress* where, Failure* failure) {
    if (where->transport != Transport::Network) return true;
    // A dotted address is converted directly and needs no name lookup; the lookup runs only when
    // that conversion fails.
    if (parseDottedAddress(where->host, &where->address) || resolveHost(where->host, &where->address)) return true;
    return fail(failure, kExitNotOpened, "the host name has no IPv4 address", "", 0);
}

bool Port::open(const PortAddress& where, int connectTimeoutMs, Failure* failure) {
    // Keeps a pointer, not a copy: `where` must outlive this Port and keep its transport, which
    // close, read and write use to choose their calls.
    address_ = &where;
    switch (where.transport) {
    case Transport::Usb:
        if (where.usbByIds) {
            number_ = OpenUsbEx(static_cast<int>(where.vendorId), static_cast<int>(where.productId));
            if (number_ < 1) return fail(failure, kExitNotOpened, "could not be opened", "OpenUsbEx", number_);
        } else {
            // The short wait per read call lets Port::read get back to its own deadline regularly.
            number_ = OpenUsbTO(kUsbReadSliceMs);
            if (number_ < 1) return fail(failure, kExitNotOpened, "could not be opened", "OpenUsbTO", number_);
        }
        break;
    case Transport::Serial:
        // The wide name is a temporary that lives until the call returns. The line settings match
        // those sendAtOnce gives comportwrite, so change both together.
        number_ = OpenComW(wideName(where.name).c_str(), where.baud, 0, 8, 1, 0);
        if (number_ < 1) return fail(failure, kExitNotOpened, "could not be opened", "OpenComW", number_);
        break;
    case Transport::Parallel:
        number_ = OpenLptW(wideName(where.name).c_str());
        if (number_ < 1) return fail(failure, kExitNotOpened, "could not be opened", "OpenLptW", number_);
        break;
    case Transport::Network: {
        const int started = InitNetSev();
        if (started != TAVIK_NET_SOCKETS_READY)
            return fail(failure, kExitNotOpened, "the network service did not start", "InitNetSev", started);
        // Set before connecting, so that close() also stops the network service when the
        // connection fails.
        networkStarted_ = true;
        number_ = ConnectNetPort(where.address, where.tcpPort, connectTimeoutMs);
        if (number_ < 1) {
            // Here `open_` is still false, so this only stops the service. It leaves `number_`
            // alone, and the failure below can still report the result.
            close();
            return fail(failure, kExitNotOpened, "could not be opened", "ConnectNetPort", number_);
        }
        break;
    }
    }
    open_ = true;
    return true;
}

Port::~Port() { close(); }

// Each flag is cleared once its part is released, so closing twice, or closing and then
// destroying, does nothing more. The connection is closed before the network service under it
// stops.
void Port::close() {
    if (open_) {
        switch (address_->transport) {
        case Transport::Usb: CloseUsb(number_); break;
        case Transport::Serial: CloseCom(static_cast<unsigned short>(number_)); break;
        case Transport::Parallel: CloseLpt(number_); break;
        case Transport::Network: CloseNetPor(number_); break;
        }
        open_ = false;
    }
    if (networkStarted_) {
        CloseNetServ();
        networkStarted_ = false;
    }
}

// Needs an earlier open(), which sets the address this reads.
int Port::portType() const {
    switch (address_->transport) {
    case Transport::Usb: return PORT_USB;
    case Transport::Serial: return PORT_COM;
    case Transport::Parallel: return PORT_LPT;
    case Transport::Network: return PORT_NET;
    }
    return 0;
}

long Port::writePiece(const char* data, std::size_t length, Failure* failure) {
    // Larger requests are cut rather than refused, so the caller must go by the returned count.
    // The limit also makes the narrowing casts below lossless.
    length = std::min(length, kMaxPiece);
    const unsigned size = static_cast<unsigned>(length);
    int written = 0;
    const char* call = "";
    switch (address_->transport) {
    case Transport::Usb: written = WriteUsb(number_, data, size); call = "WriteUsb"; break;
    case Transport::Serial:
        written = WriteCom(static_cast<unsigned short>(number_), data, size);
        call = "WriteCom";
        break;
    case Transport::Parallel: written = WriteLpt(number_, data, size); call = "WriteLpt"; break;
    case Transport::Network:
        written = WriteToNetPort(number_, data, static_cast<int>(size));
        call = "WriteToNetPort";
        break;
    }
    // Taking nothing counts as a failure only when there was something to write; a zero length
    // returns 0 and leaves `failure` untouched.
    if (written <= 0 && length > 0) {
        fail(failure, kExitTransferFailed, "writing failed", call, written);
        return written < 0 ? written : 0;
    }
    return written;
}

// Repeats writePiece from the first byte not yet taken. For 100000 bytes the first request is
// 65535; if 40000 are taken, the next starts at 40000 and asks for the remaining 60000. An empty
// buffer succeeds without any call.
bool Port::writeAll(const char* data, std::size_t length, Failure* failure, std::size_t* written) {
    std::size_t sent = 0;
    bool ok = true;
    while (sent < length) {
        const long n = writePiece(data + sent, length - sent, failure);
        if (n <= 0) {
            ok = false;
            break;
        }
        // The cap keeps `sent` from passing `length`, so the unsigned subtraction cannot wrap.
        sent += std::min(static_cast<std::size_t>(n), length - sent);
    }
    // Set on failure too, so the caller can tell how much went out before the error.
    if (written != nullptr) *written = sent;
    return ok;
}

ReadOutcome Port::read(char* buffer, std::size_t length, int timeoutMs, std::size_t* got, Failure* failure) {
    *got = 0;
    // Fixed once on a steady clock: a partial answer does not restart the wait, and setting the
    // system time does not disturb it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (*got < length) {
        char* at = buffer + *got;
        const std::size_t want = std::min(length - *got, kMaxPiece);
        int n = 0;
        switch (address_->transport) {
        case Transport::Usb: n = ReadUsb(number_, at, static_cast<unsigned>(want)); break;
        case Transport::Serial:
            // The cast to unsigned short loses nothing, because kMaxPiece is the largest 16-bit
            // value.
            n = ReadCom(static_cast<unsigned short>(number_), at, static_cast<unsigned short>(want));
            break;
        case Transport::Parallel: n = ReadLpt(number_, at, static_cast<unsigned>(want)); break;
        case Transport::Network:
            // The connection's receive time-out bounds each call; 0 means
            // the printer hung up.
            n = ReadFromNetPort(number_, at, static_cast<int>(want));
            if (n == 0) {
                fail(failure, kExitTransferFailed, "the printer closed the connection", "ReadFromNetPort", n);
                return ReadOutcome::Failed;
            }
            if (n < 0) {
                fail(failure, kExitNoAnswer, "no answer", "ReadFromNetPort", n);
                return ReadOutcome::NoAnswer;
            }
            break;
        }
        // The clock is looked at only after a call that brought nothing, so even a `timeoutMs` of
        // 0 makes one read call.
        if (n > 0) {
            *got += static_cast<std::size_t>(n);
        } else if (Clock::now() >= deadline) {
            // Bytes that came earlier stay in `buffer` and are counted in `*got`, so NoAnswer can
            // still come with part of an answer.
            fail(failure, kExitNoAnswer, "no answer", readCall(address_->transport), n);
            return ReadOutcome::NoAnswer;
        }
    }
    return ReadOutcome::Complete;
}

// Sorts each library result into two failures: a stalled write or failed send gives
// kExitTransferFailed, any other result but full success gives kExitNotOpened. A network address
// must already be resolved.
bool sendAtOnce(const PortAddress& where, const std::string& data, int connectTimeoutMs, Failure* failure) {
    const unsigned length = static_cast<unsigned>(data.size());
    int result = 0;
    switch (where.transport) {
    case Transport::Usb: {
        if (!where.usbByIds) {
            // The first printer of a supported vendor has no one-call write.
            Port port;
            // writeAll runs only if the port opened, and the destructor closes the port after the
            // result is known.
            return port.open(where, connectTimeoutMs, failure) && port.writeAll(data.data(), data.size(), failure);
        }
        // Eight bytes hold the four digits and the terminator, as parsePort admits no id above
        // ffff. The padding turns 0x4b into "004b".
        char vendor[8], product[8];
        std::snprintf(vendor, sizeof vendor, "%04x", where.vendorId);
        std::snprintf(product, sizeof product, "%04x", where.productId);
        result = usbportwrite(vendor, product, length, data.data());
        if (result == TAVIK_USB_WRITE_STALLED)
            return fail(failure, kExitTransferFailed, "writing failed", "usbportwrite", result);
        if (result != TAVIK_USB_ALL_WRITTEN)
            return fail(failure, kExitNotOpened, "could not be opened", "usbportwrite", result);
        return true;
    }
    case Transport::Serial:
        result = comportwrite(wideName(where.name).c_str(), where.baud, 0, 8, 1, 0, length, data.data());
        if (result == TAVIK_COM_WRITE_STALLED)
            return fail(failure, kExitTransferFailed, "writing failed", "comportwrite", result);
        if (result != TAVIK_COM_ALL_WRITTEN)
            return fail(failure, kExitNotOpened, "could not be opened", "comportwrite", result);
        return true;
    case Transport::Parallel:
        result = Lptportwrite(wideName(where.name).c_str(), length, data.data());
        if (result == TAVIK_LPT_WRITE_STALLED)
            return fail(failure, kExitTransferFailed, "writing failed", "Lptportwrite", result);
        if (result != TAVIK_LPT_ALL_WRITTEN)
            return fail(failure, kExitNotOpened, "could not be opened", "Lptportwrite", result);
        return true;
    case Transport::Network:
        result = Netportwrite(where.address, where.tcpPort, connectTimeoutMs, length, data.data());
        if (result == TAVIK_NET_SEND_FAILED)
            return fail(failure, kExitTransferFailed, "writing failed", "Netportwrite", result);
        if (result != TAVIK_NET_ALL_SENT)
            return fail(failure, kExitNotOpened, "could not be opened", "Netportwrite", result);
        return true;
    }
    // Each transport returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return true;
}

}  // namespace tavik::cli
