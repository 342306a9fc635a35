// What the resource and stress tests look at besides the library's results:
// the process's open descriptors, the leak checker of a sanitizer build, and
// the printer's end of a device or connection (reads with a time-out, a
// loopback listener and its connections).
#ifndef TAVIK_TESTS_PROBES_H
#define TAVIK_TESTS_PROBES_H

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define TAVIK_TEST_ASAN 1
#else
#define TAVIK_TEST_ASAN 0
#endif

namespace tavik::testing {

// How many descriptors the process has open; -1 when that cannot be read.
inline int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;   // the listing's own descriptor
}

// The leaks the sanitizer finds now (0 in a build without it).
inline int leaksFound() {
#if TAVIK_TEST_ASAN
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

// Waits up to timeoutMs for fd to have something to read, then reads once:
// the bytes read, or 0 or less when nothing came in time, the other end is
// closed or the read failed.
inline ssize_t readWithin(int fd, char* buffer, std::size_t size, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return 0;
    return read(fd, buffer, size);
}

// Waits up to timeoutMs for a connection to `listener`, then takes it: the
// connection's socket, or -1 when none came in time or taking it failed.
inline int acceptWithin(int listener, int timeoutMs) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// A TCP socket bound to `address` (127.0.0.1 unless given, host byte order)
// at a port the system picks; *port is that port (0 when binding failed).
// Until it listens, the socket refuses every connection made to it.  The
// caller closes the socket.
inline int bindOnLoopback(int* port, in_addr_t address = INADDR_LOOPBACK) {
    *port = 0;
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof at;
    if (bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
        *port = ntohs(at.sin_port);
    }
    return sock;
}

// A TCP socket listening on `address` (127.0.0.1 unless given) at a port the
// system picks, with room for `backlog` connections waiting; *port is that
// port (0 when listening failed).  The caller closes the socket.
inline int listenOnLoopback(int backlog, int* port, in_addr_t address = INADDR_LOOPBACK) {
    const int sock = bindOnLoopback(port, address);
    if (*port != 0 && listen(sock, backlog) != 0) *port = 0;
    return sock;
}

}  // namespace tavik::testing

#endif
