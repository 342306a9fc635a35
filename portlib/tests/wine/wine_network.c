/*
 * The network exports of Tavik.dll through the real Winsock code, against
 * loopback listeners that this program opens itself.
 *   wine_network.exe [path-to-Tavik.dll]
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include "wine_loopback.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "wine_checks.h"
#include "wine_exports.h"

/* Takes the DLL's network exports through the life of its connection table: empty before the
   start, filled by two connects, renumbered by a close, and empty again at the end. The steps
   share that table, and port numbers follow from the connections open at the moment, so moving a
   step changes the numbers expected later. One thread plays both client and printer, except for
   the one-call write, where a second thread has to read while the call sends. The pointers are
   filled once at the top of main, before any of them is used. */
static InitNetSevFn pInitNetSev;
static CloseNetServFn pCloseNetServ;
static ConnectNetPortFn pConnectNetPort;
static ConnectNetPortExFn pConnectNetPortEx;
static WriteToNetPortFn pWriteToNetPort;
static ReadFromNetPortFn pReadFromNetPort;
static CloseNetPorFn pCloseNetPor;
static NetportwriteFn pNetportwrite;

/* TCP may deliver one write in several pieces, so this loops until the count is reached. A close
   or an error ends it early with a smaller count, which the caller's check reports. */
static int receiveExactly(SOCKET s, char *buffer, int wanted) {
    int have = 0;
    while (have < wanted) {
        int n = recv(s, buffer + have, wanted - have, 0);
        if (n <= 0) break;
        have += n;
    }
    return have;
}

/* The printer side of a one-call write: takes one connection and everything
   sent on it until the close. */
struct Sink {
    /* Borrowed from main, which still needs it: the thread closes the accepted connection but not
       this socket. */
    SOCKET listener;
    char *buffer;
    int capacity;
    /* Written by the thread; main reads it after waiting for the thread to end. */
    int received;
};

static DWORD WINAPI sinkMain(void *arg) {
    struct Sink *sink = (struct Sink *)arg;
    SOCKET peer = accept(sink->listener, NULL, NULL);
    sink->received = 0;
    for (;;) {
        int n = recv(peer, sink->buffer + sink->received, sink->capacity - sink->received, 0);
        if (n <= 0) break;
        sink->received += n;
    }
    closesocket(peer);
    return 0;
}

int main(int argc, char **argv) {
    HMODULE dll = loadTavik(argc, argv);
    WSADATA wsa;
    char buffer[64];
    int port, refusedPort, n;
    SOCKET listener, refusing, peer1, peer2;
    DWORD start;

    if (dll == NULL) return 1;
    pInitNetSev = TAVIK_EXPORT(dll, InitNetSev, 14);
    pConnectNetPort = TAVIK_EXPORT(dll, ConnectNetPort, 15);
    pWriteToNetPort = TAVIK_EXPORT(dll, WriteToNetPort, 16);
    pReadFromNetPort = TAVIK_EXPORT(dll, ReadFromNetPort, 17);
    pCloseNetPor = TAVIK_EXPORT(dll, CloseNetPor, 18);
    pCloseNetServ = TAVIK_EXPORT(dll, CloseNetServ, 19);
    pNetportwrite = TAVIK_EXPORT(dll, Netportwrite, 22);
    pConnectNetPortEx = TAVIK_EXPORT(dll, ConnectNetPortEx, 24);
    /* A missing export would make the calls below jump through a null pointer. resolve has already
       counted and printed it. */
    if (failures) return failures;

    /* Before anything has started the socket service. */
    EXPECT_EQ(pConnectNetPort(kLoopback, 9, 100), -1, "connect before InitNetSev fails to make a socket");
    EXPECT_EQ(pCloseNetServ(), 0, "CloseNetServ without a start fails");
    EXPECT_EQ(pWriteToNetPort(0, "x", 1), -2, "the table is still empty");

    /* Winsock counts starts for the whole process, so starting it any earlier would let the
       connect above create its socket and spoil that check. */
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listener = loopbackSocket(8, &port);
    /* Bound but not listening: the port stays reserved, and connects to it are refused. */
    refusing = loopbackSocket(-1, &refusedPort);

    EXPECT_EQ(pInitNetSev(), 1, "InitNetSev starts Winsock 1.1");

    /* Both connect forms; octets and port wrap. */
    EXPECT_EQ(pConnectNetPort(kLoopback, port, 2000), 1, "ConnectNetPort gives port number 1");
    peer1 = accept(listener, NULL, NULL);
    EXPECT_EQ(pConnectNetPortEx(127 + 256, 0, 256, 1, port + 65536, 2000), 2,
              "ConnectNetPortEx with wrapped octets and port gives port number 2");
    peer2 = accept(listener, NULL, NULL);

    EXPECT_EQ(pWriteToNetPort(1, "abc", 3), 3, "write to port 1");
    EXPECT_EQ(receiveExactly(peer1, buffer, 3), 3, "the first printer receives it");
    EXPECT_EQ(memcmp(buffer, "abc", 3), 0, "with the same bytes");

    send(peer2, "xyz", 3, 0);
    n = 0;
    /* The three bytes may arrive in more than one read. Port 0 stands for port 2 here, the latest
       connect. */
    while (n < 3) {
        int got = pReadFromNetPort(0, buffer + n, (int)sizeof buffer - n);
        if (got <= 0) break;
        n += got;
    }
    EXPECT_EQ(n, 3, "port 0 reads the newest connection");
    EXPECT_EQ(memcmp(buffer, "xyz", 3), 0, "with the printer's bytes");

    /* Closing renumbers the later connection. */
    EXPECT_EQ(pCloseNetPor(1), 1, "close port 1");
    EXPECT_EQ(recv(peer1, buffer, sizeof buffer, 0), 0, "the first printer sees the close");
    EXPECT_EQ(pWriteToNetPort(2, "q", 1), -2, "port 2 is unknown after the close");
    EXPECT_EQ(pWriteToNetPort(1, "q", 1), 1, "the second connection is port 1 now");
    EXPECT_EQ(receiveExactly(peer2, buffer, 1), 1, "the second printer receives it");
    EXPECT_EQ(pWriteToNetPort(-1, "q", 1), -2, "a negative port number is unknown");

    /* The closed connection keeps its place in the table, so the read gives 0 and the port can
       still be closed afterwards. */
    closesocket(peer2);
    EXPECT_EQ(pReadFromNetPort(1, buffer, sizeof buffer), 0, "a read after the printer closed gives 0");
    EXPECT_EQ(pCloseNetPor(0), 1, "close the last port");
    EXPECT_EQ(pCloseNetPor(0), -2, "port 0 of an empty table is unknown");
    closesocket(peer1);

    /* Time-outs. */
    start = GetTickCount();
    EXPECT_EQ(pConnectNetPort(kLoopback, refusedPort, 600), -3, "a refused connect gives -3");
    EXPECT_WITHIN(GetTickCount() - start, 0, 30000, "the refused connect ends");

    /* A printer whose queue of pending connections is full never answers:
       the wait lasts the whole 1 s 250 ms. */
    {
        int silentPort, i;
        SOCKET silent = loopbackSocket(-1, &silentPort), filling[4];
        u_long nonBlocking = 1;
        struct sockaddr_in to;
        listen(silent, 0);
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons((u_short)silentPort);
        to.sin_addr.s_addr = htonl(kLoopback);
        /* Non-blocking connects return at once, so these can take up the queue of a listener that
           never accepts. The pause after the loop gives them time to get there. */
        for (i = 0; i < 4; ++i) {
            filling[i] = socket(AF_INET, SOCK_STREAM, 0);
            ioctlsocket(filling[i], FIONBIO, &nonBlocking);
            connect(filling[i], (struct sockaddr *)&to, sizeof to);
        }
        Sleep(100);
        start = GetTickCount();
        EXPECT_EQ(pConnectNetPort(kLoopback, silentPort, 1250), -3, "a silent printer gives -3");
        /* A refusal gives -3 as well, so the elapsed time is what shows that the call really
           waited. The lower bound leaves 100 ms for coarse timers. */
        EXPECT_WITHIN(GetTickCount() - start, 1150, 30000, "after the whole time-out");
        for (i = 0; i < 4; ++i) closesocket(filling[i]);
        closesocket(silent);
    }

    /* Number 1 again: the failed connects above left no entry behind. The 400 ms given here also
       limits the read that follows. */
    EXPECT_EQ(pConnectNetPort(kLoopback, port, 400), 1, "connect with a 400 ms time-out");
    peer1 = accept(listener, NULL, NULL);
    start = GetTickCount();
    EXPECT_EQ(pReadFromNetPort(1, buffer, sizeof buffer), -1, "a read from a silent printer times out");
    EXPECT_WITHIN(GetTickCount() - start, 300, LONG_MAX, "after the receive time-out");
    EXPECT_EQ(pCloseNetPor(1), 1, "close it");
    closesocket(peer1);

    /* The one-call write. */
    {
        static char data[200000];
        /* The extra 16 bytes leave room for surplus data, which would then show up in the received
           count. */
        static char got[200000 + 16];
        struct Sink sink = {listener, got, (int)sizeof got, 0};
        HANDLE thread;
        int i;
        /* i * 7 alone repeats every 256 bytes; the second term shifts the pattern, so a misplaced
           block is noticed. Byte 0 is 0, while byte 256 is 1792 + 1, cut to 1. */
        for (i = 0; i < (int)sizeof data; ++i) data[i] = (char)(i * 7 + i / 251);
        /* Started before the write, because the call may block until someone reads this much data. */
        thread = CreateThread(NULL, 0, sinkMain, &sink, 0, NULL);
        EXPECT_EQ(pNetportwrite(kLoopback, port, 2000, sizeof data, data), 0,
                  "Netportwrite of 200000 bytes");
        /* The counter and the buffer belong to the thread until it ends, so the wait comes before
           both checks. */
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        EXPECT_EQ(sink.received, (long)sizeof data, "the printer receives every byte");
        EXPECT_EQ(memcmp(got, data, sizeof data), 0, "in order");
    }
    /* The one-call form reports a failed connect as -2, where ConnectNetPort gives -3. */
    EXPECT_EQ(pNetportwrite(kLoopback, refusedPort, 300, 3, "abc"), -2,
              "Netportwrite where nothing listens gives -2");
    EXPECT_EQ(pWriteToNetPort(0, "x", 1), -2, "and leaves the table empty");

    EXPECT_EQ(pCloseNetServ(), 1, "CloseNetServ releases Winsock");

    closesocket(refusing);
    closesocket(listener);
    WSACleanup();
    /* The export pointers are dead from here on, so this comes after the last call through them. */
    FreeLibrary(dll);
    return finishChecks();
}
