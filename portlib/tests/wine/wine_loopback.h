/*
 * Loopback printers for the Windows test programs that talk to Tavik.dll
 * over the network.  Include before <windows.h> (Winsock 2 must come first).
 */
#ifndef TAVIK_WINE_LOOPBACK_H
#define TAVIK_WINE_LOOPBACK_H

#include <winsock2.h>
#include <string.h>

static const unsigned int kLoopback = 0x7F000001u;

/* A socket bound to 127.0.0.1 on a free port, written to *port; it listens
 * with that backlog unless the backlog is negative. */
static inline SOCKET loopbackSocket(int backlog, int *port) {
    struct sockaddr_in at;
    int length = sizeof at;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    memset(&at, 0, sizeof at);
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(kLoopback);
    bind(s, (struct sockaddr *)&at, sizeof at);
    getsockname(s, (struct sockaddr *)&at, &length);
    *port = ntohs(at.sin_port);
    if (backlog >= 0) listen(s, backlog);
    return s;
}

#endif
