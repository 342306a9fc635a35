// IPv4 stream sockets on BSD sockets.  Nothing needs starting; a connection
// that is refused or unreachable is recognised as soon as the system reports
// it; sends never raise SIGPIPE.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/linux/deadline.h"

namespace tavik::platform {

namespace {

int fdOf(SocketHandle sock) { return static_cast<int>(sock); }

// True when the socket has a peer, i.e. the connection is established.  A
// pending error or a connect that failed at once leaves no peer.
bool isConnected(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a failed connect shows its error here only once; a later
    // call has to rely on getpeername, which fails on a socket without a peer.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

}  // namespace

bool startSockets() { return true; }

bool stopSockets() { return true; }

SocketHandle openStreamSocket() {
    // Close-on-exec is set as the socket is made, so no fork and exec on another thread can slip
    // in before it and inherit the descriptor.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
#ifdef SO_NOSIGPIPE
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return fd;
}

bool setNonBlocking(SocketHandle sock, bool nonBlocking) {
    const int flags = fcntl(fdOf(sock), F_GETFL);
    if (flags < 0) return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fdOf(sock), F_SETFL, wanted) == 0;
}

// Takes address and port in host byte order: 0x7F000001 is 127.0.0.1. On a blocking socket connect
// itself waits, so setNonBlocking comes first where waitConnected is to bound the time.
ConnectStart startConnect(SocketHandle sock, std::uint32_t address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (connect(fdOf(sock), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return ConnectStart::Connected;
    }
    // Covers an immediate failure as well as a connect under way; waitConnected tells them apart,
    // since a failed one has no peer.
    return ConnectStart::Pending;
}

ConnectWait waitConnected(SocketHandle sock, long seconds, long microseconds) {
    // Checked before the casts below, which would turn a negative value into a huge wait.
    if (seconds < 0 || microseconds < 0) return ConnectWait::WaitFailed;
    const Deadline deadline = Deadline::afterMicroseconds(
        static_cast<std::uint64_t>(seconds) * 1000000 + static_cast<std::uint64_t>(microseconds));
    for (;;) {
        pollfd p{fdOf(sock), POLLIN | POLLOUT, 0};
        const int ready = poll(&p, 1, deadline.pollMs());
        // Readiness only says the attempt has ended: poll also reports errors and hang-ups, so the
        // socket itself is asked for the outcome.
        if (ready > 0) return isConnected(fdOf(sock)) ? ConnectWait::Connected : ConnectWait::NotMade;
        if (ready == 0) {
            if (deadline.passed()) return ConnectWait::NotMade;
            continue;   // a very long wait is made of several polls
        }
        if (errno != EINTR) return ConnectWait::WaitFailed;
    }
}

void setTransferTimeouts(SocketHandle sock, int milliseconds) {
    timeval limit{};
    // 1500 ms becomes 1 s and 500000 us; 0 means no time limit. A call that times out with nothing
    // moved returns -1 from sendSome or receiveSome.
    limit.tv_sec = milliseconds / 1000;
    limit.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fdOf(sock), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fdOf(sock), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// May send fewer bytes than asked; the caller goes on from the returned count.
int sendSome(SocketHandle sock, const char* data, int length) {
    if (length < 0) return -1;
#ifdef MSG_NOSIGNAL
    const int flags = MSG_NOSIGNAL;
#else
    const int flags = 0;
#endif
    for (;;) {
        const ssize_t sent = send(fdOf(sock), data, static_cast<size_t>(length), flags);
        if (sent >= 0) return static_cast<int>(sent);
        if (errno != EINTR) return -1;
    }
}

// With a length above 0, a result of 0 means the peer has closed its sending side.
int receiveSome(SocketHandle sock, char* buffer, int length) {
    if (length < 0) return -1;
    for (;;) {
        const ssize_t got = recv(fdOf(sock), buffer, static_cast<size_t>(length), 0);
        if (got >= 0) return static_cast<int>(got);
        if (errno != EINTR) return -1;
    }
}

bool closeSocket(SocketHandle sock) { return close(fdOf(sock)) == 0; }

}  // namespace tavik::platform
