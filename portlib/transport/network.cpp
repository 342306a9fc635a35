// Network (TCP) port transport: one plain IPv4 stream connection per port,
// raw bytes both ways, no framing and no retry.
//
// No C++ exception leaves an export: each ends in a catch-all that turns one
// (no memory, above all) into the export's own code.
#include <cstdint>
#include <new>

#include "core/result_codes.h"
#include "platform/socket.h"
#include "tavik.h"
#include "transport/pieces.h"
#include "transport/port_table.h"

namespace {

namespace codes = tavik::net;
using tavik::platform::SocketHandle;

// One open connection, kept in the table by value.
struct _STR_NET {
    std::uint32_t address;   // IPv4, first octet in the most significant byte
    std::int32_t port;       // as the caller gave it; the low 16 bits are used
    SocketHandle sock;       // owned by the entry until it is closed
};

using NetTable = tavik::PortTable<_STR_NET>;

bool releasePort(_STR_NET& entry) {
    return tavik::platform::closeSocket(entry.sock);
}

NetTable g_netPorts(&releasePort, tavik::ClosedRecords::Erase);

// Port numbers are taken as unsigned 32-bit values: a negative one is unknown.
// The hold keeps the socket open until the transfer is over, whoever closes
// the port.
NetTable::Hold findPort(int port) {
    return g_netPorts.find(static_cast<std::uint32_t>(port));
}

int sendOn(const _STR_NET& entry, const char* data, int length) {
    const int sent = tavik::platform::sendSome(entry.sock, data, length);
    return sent < 0 ? codes::kTransferFailed : sent;
}


int failConnect(SocketHandle sock, int code) {
    tavik::platform::closeSocket(sock);
    return code;
}

// ConnectNetPort; with `hold`, the caller also gets a hold on its own entry.
int connectPort(unsigned int address, int port, int timeoutMs, NetTable::Hold* hold) {
    namespace sys = tavik::platform;
    const long seconds = timeoutMs / 1000;
    const long microseconds = (timeoutMs % 1000) * 1000L;

    const SocketHandle sock = sys::openStreamSocket();
    if (sock == sys::kInvalidSocket) return codes::kConnectNoSocket;
    if (!sys::setNonBlocking(sock, true)) return failConnect(sock, codes::kConnectModeFailed);

    const std::uint16_t tcpPort = static_cast<std::uint16_t>(port);
    if (sys::startConnect(sock, address, tcpPort) == sys::ConnectStart::Pending) {
        switch (sys::waitConnected(sock, seconds, microseconds)) {
        case sys::ConnectWait::Connected: break;
        case sys::ConnectWait::NotMade: return failConnect(sock, codes::kConnectNotMade);
        case sys::ConnectWait::WaitFailed: return failConnect(sock, codes::kConnectWaitFailed);
        }
    }

    sys::setTransferTimeouts(sock, timeoutMs);
    if (!sys::setNonBlocking(sock, false)) return failConnect(sock, codes::kConnectModeFailed);

    try {
        return g_netPorts.add(_STR_NET{address, port, sock}, hold);
    } catch (const std::bad_alloc&) {
        // No room for the entry: as if no socket could be had.
        return failConnect(sock, codes::kConnectNoSocket);
    }
}

}  // namespace

extern "C" {

int TAVIK_CALL InitNetSev(void) try {
    return tavik::platform::startSockets() ? codes::kSocketsReady : codes::kSocketsFailed;
} catch (...) {
    return codes::kSocketsFailed;
}

int TAVIK_CALL CloseNetServ(void) try {
    return tavik::platform::stopSockets() ? codes::kSocketsReleased : codes::kReleaseFailed;
} catch (...) {
    return codes::kReleaseFailed;
}

int TAVIK_CALL ConnectNetPort(unsigned int address, int port, int timeoutMs) try {
    return connectPort(address, port, timeoutMs, nullptr);
} catch (...) {
    return codes::kConnectNoSocket;
}

int TAVIK_CALL ConnectNetPortEx(int a, int b, int c, int d, int port, int timeoutMs) try {
    const unsigned int address = (static_cast<unsigned int>(a) & 0xFFu) << 24 |
                                 (static_cast<unsigned int>(b) & 0xFFu) << 16 |
                                 (static_cast<unsigned int>(c) & 0xFFu) << 8 |
                                 (static_cast<unsigned int>(d) & 0xFFu);
    return ConnectNetPort(address, port, timeoutMs);
} catch (...) {
    return codes::kConnectNoSocket;
}

int TAVIK_CALL WriteToNetPort(int port, const char* data, int length) try {
    const NetTable::Hold entry = findPort(port);
    if (!entry) return codes::kUnknownPort;
    return sendOn(*entry, data, length);
} catch (...) {
    return codes::kTransferFailed;
}

int TAVIK_CALL ReadFromNetPort(int port, char* buffer, int length) try {
    const NetTable::Hold entry = findPort(port);
    if (!entry) return codes::kUnknownPort;
    const int got = tavik::platform::receiveSome(entry->sock, buffer, length);
    return got < 0 ? codes::kTransferFailed : got;
} catch (...) {
    return codes::kTransferFailed;
}

int TAVIK_CALL CloseNetPor(int port) try {
    switch (g_netPorts.close(static_cast<std::uint32_t>(port))) {
    case tavik::CloseResult::Unknown: return codes::kUnknownPort;
    case tavik::CloseResult::Closed: return codes::kClosed;
    case tavik::CloseResult::CloseFailed: break;
    }
    return codes::kCloseFailed;
} catch (...) {
    return codes::kCloseFailed;
}

int TAVIK_CALL Netportwrite(unsigned int address, int port, int timeoutMs, unsigned int length,
                            const char* data) try {
    if (InitNetSev() != codes::kSocketsReady) return codes::kNoSockets;
    // The connection is addressed through its own entry from connect to
    // close, never by number: other threads may open and close ports
    // meanwhile.
    NetTable::Hold own;
    if (connectPort(address, port, timeoutMs, &own) < 0) {
        CloseNetServ();
        return codes::kNoConnection;
    }

    // A send that takes nothing ends the transfer, and so does a close of
    // this port by another thread.
    const bool allSent = tavik::transport::writeHeldInPieces(
        own,
        [](const _STR_NET& entry, const char* piece, std::uint32_t n) {
            return sendOn(entry, piece, static_cast<int>(n));
        },
        length, data);

    g_netPorts.close(std::move(own));
    CloseNetServ();
    return allSent ? codes::kAllSent : codes::kSendFailed;
} catch (...) {
    return codes::kNoConnection;
}

}  // extern "C"
