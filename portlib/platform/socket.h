// IPv4 stream sockets for the network transport.
//
// The transport decides what each step's failure means; these functions only
// make the system calls and say whether they worked.  On Windows the socket
// service is Windows Sockets 1.1 and must be started; elsewhere it needs no
// starting.
#ifndef TAVIK_PLATFORM_SOCKET_H
#define TAVIK_PLATFORM_SOCKET_H

#include <cstdint>

namespace tavik::platform {

// A socket as the system names it (a SOCKET on Windows, a descriptor
// elsewhere), widened so that one type fits both.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// Starts the socket service asking for version 1.1; false when it cannot be
// started or does not offer 1.1 (it has then been released again).
bool startSockets();

// Releases one start of the socket service; false when the release fails.
bool stopSockets();

// A new IPv4 stream socket, or kInvalidSocket.
SocketHandle openStreamSocket();

// Switches the socket between non-blocking (true) and blocking (false).
bool setNonBlocking(SocketHandle sock, bool nonBlocking);

enum class ConnectStart {
    Connected,   // the connection was made at once
    Pending,     // it is under way, or failed: wait for it
};

// Starts connecting to the IPv4 address (first octet in the most significant
// byte) and TCP port, both in host order.
ConnectStart startConnect(SocketHandle sock, std::uint32_t address, std::uint16_t port);

enum class ConnectWait {
    Connected,   // the connection is established
    NotMade,     // refused, unreachable, or nothing happened within the time
    WaitFailed,  // the wait itself failed (for example a negative time)
};

// Waits at most `seconds` + `microseconds` for a connection started by
// startConnect to be established.  A connection attempt that fails before the
// time is up gives NotMade as soon as the system reports it.
ConnectWait waitConnected(SocketHandle sock, long seconds, long microseconds);

// Sets the socket's send and receive time-outs; 0 means none.  Best effort.
void setTransferTimeouts(SocketHandle sock, int milliseconds);

// One send; bytes taken by the socket, or -1 on failure or time-out.  Never
// raises a signal when the peer has closed the connection.
int sendSome(SocketHandle sock, const char* data, int length);

// One receive; bytes received, 0 when the peer closed, -1 on failure or
// time-out.
int receiveSome(SocketHandle sock, char* buffer, int length);

// Closes the socket; false when the system reports a failure.
bool closeSocket(SocketHandle sock);

}  // namespace tavik::platform

#endif
