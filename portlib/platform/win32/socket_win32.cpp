// IPv4 stream sockets on Windows Sockets 1.1 (wsock32).
#include "platform/socket.h"

#include <winsock.h>

namespace tavik::platform {

namespace {

SOCKET socketOf(SocketHandle sock) { return static_cast<SOCKET>(sock); }

// True when the connection is established: no pending error and a peer.
bool isConnected(SOCKET s) {
    int error = 0;
    int length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 ||
        error != 0) {
        return false;
    }
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

}  // namespace

bool startSockets() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) return false;
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
        WSACleanup();
        return false;
    }
    return true;
}

bool stopSockets() { return WSACleanup() == 0; }

SocketHandle openStreamSocket() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

bool setNonBlocking(SocketHandle sock, bool nonBlocking) {
    u_long mode = nonBlocking ? 1 : 0;
    return ioctlsocket(socketOf(sock), FIONBIO, &mode) == 0;
}

ConnectStart startConnect(SocketHandle sock, std::uint32_t address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.S_un.S_un_b.s_b1 = static_cast<unsigned char>(address >> 24);
    to.sin_addr.S_un.S_un_b.s_b2 = static_cast<unsigned char>(address >> 16);
    to.sin_addr.S_un.S_un_b.s_b3 = static_cast<unsigned char>(address >> 8);
    to.sin_addr.S_un.S_un_b.s_b4 = static_cast<unsigned char>(address);
    if (connect(socketOf(sock), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return ConnectStart::Connected;
    }
    return ConnectStart::Pending;
}

// A socket whose connection is established becomes writable (or readable); a
// refused or unreachable one shows in the exception set, which is not
// watched, so it waits out the time.  Some socket layers also mark a failed
// attempt readable, so a ready socket counts only when it has a peer.
ConnectWait waitConnected(SocketHandle sock, long seconds, long microseconds) {
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(socketOf(sock), &readable);
    FD_SET(socketOf(sock), &writable);
    timeval limit{};
    limit.tv_sec = seconds;
    limit.tv_usec = microseconds;
    const int ready = select(0, &readable, &writable, nullptr, &limit);
    if (ready > 0) return isConnected(socketOf(sock)) ? ConnectWait::Connected : ConnectWait::NotMade;
    if (ready == 0) return ConnectWait::NotMade;
    return ConnectWait::WaitFailed;
}

void setTransferTimeouts(SocketHandle sock, int milliseconds) {
    const DWORD limit = static_cast<DWORD>(milliseconds);
    setsockopt(socketOf(sock), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
    setsockopt(socketOf(sock), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
}

int sendSome(SocketHandle sock, const char* data, int length) {
    const int sent = send(socketOf(sock), data, length, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int receiveSome(SocketHandle sock, char* buffer, int length) {
    const int got = recv(socketOf(sock), buffer, length, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool closeSocket(SocketHandle sock) { return closesocket(socketOf(sock)) == 0; }

}  // namespace tavik::platform
