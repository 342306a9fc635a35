/*
 * Several threads of one process on the network exports of Tavik.dll at
 * once, through the real Winsock code, against loopback listeners that this
 * program opens itself: threads making one-call writes (Netportwrite), each
 * to its own printer, while other threads write by number to connections
 * they opened first.  Every printer must receive exactly its own bytes, in
 * order, and every call must succeed.
 *   wine_threads.exe [path-to-Tavik.dll]
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include "wine_loopback.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "wine_checks.h"
#include "wine_exports.h"

static InitNetSevFn pInitNetSev;
static CloseNetServFn pCloseNetServ;
static ConnectNetPortFn pConnectNetPort;
static WriteToNetPortFn pWriteToNetPort;
static CloseNetPorFn pCloseNetPor;
static NetportwriteFn pNetportwrite;

enum { kPrinters = 6, kRounds = 40 };

/* Message `seq` of printer `p`: numbered, a few hundred bytes long. */
static int message(int p, int seq, char *out) {
    int n = sprintf(out, "<p%d#%d:", p, seq);
    int fill = 150 + (seq * 37 + p * 11) % 200;
    memset(out + n, 'a' + p, (size_t)fill);
    n += fill;
    out[n++] = '>';
    return n;
}

/* A printer: a listener whose connections are read one after the other, each
 * to its end, until every byte wanted has come or nothing comes for 5 s. */
struct Printer {
    SOCKET listener;
    int port;
    char *expected;
    int expectedLength;
    char *received;
    int receivedLength;
};

static DWORD WINAPI printerMain(void *arg) {
    struct Printer *p = (struct Printer *)arg;
    DWORD quiet = 5000;
    while (p->receivedLength < p->expectedLength) {
        fd_set ready;
        struct timeval wait = {5, 0};
        SOCKET peer;
        FD_ZERO(&ready);
        FD_SET(p->listener, &ready);
        if (select(0, &ready, NULL, NULL, &wait) <= 0) break;
        peer = accept(p->listener, NULL, NULL);
        if (peer == INVALID_SOCKET) break;
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, (const char *)&quiet, sizeof quiet);
        while (p->receivedLength < p->expectedLength) {
            int n = recv(peer, p->received + p->receivedLength, p->expectedLength - p->receivedLength, 0);
            if (n <= 0) break;
            p->receivedLength += n;
        }
        closesocket(peer);
    }
    return 0;
}

struct Writer {
    int printer;
    int tcpPort;      /* the printer's listener */
    int portNumber;   /* 0 for one-call writes, else the connection's number */
    volatile LONG *faults;
};

static DWORD WINAPI writerMain(void *arg) {
    struct Writer *w = (struct Writer *)arg;
    char data[512];
    int seq;
    for (seq = 0; seq < kRounds; ++seq) {
        int length = message(w->printer, seq, data);
        if (w->portNumber == 0) {
            int r = pNetportwrite(kLoopback, w->tcpPort, 5000, (unsigned int)length, data);
            if (r != 0) {
                printf("printer %d: Netportwrite returned %d\n", w->printer, r);
                InterlockedIncrement(w->faults);
            }
        } else {
            int sent = 0;
            while (sent < length) {
                int r = pWriteToNetPort(w->portNumber, data + sent, length - sent);
                if (r <= 0) {
                    printf("printer %d: WriteToNetPort returned %d\n", w->printer, r);
                    InterlockedIncrement(w->faults);
                    break;
                }
                sent += r;
            }
        }
    }
    return 0;
}

/* One round: the first `byNumber` printers are held by number, opened before
   any one-call write starts, so that only later ports come and go; the
   others get one-call writes. */
static void run(int byNumber) {
    struct Printer printers[kPrinters];
    struct Writer writers[kPrinters];
    HANDLE printerThreads[kPrinters], writerThreads[kPrinters];
    volatile LONG faults = 0;
    int p, seq;
    printf("-- %d one-call threads, %d by-number threads\n", kPrinters - byNumber, byNumber);
    for (p = 0; p < kPrinters; ++p) {
        char data[512];
        struct Printer *printer = &printers[p];
        memset(printer, 0, sizeof *printer);
        printer->listener = loopbackSocket(64, &printer->port);
        printer->expected = malloc(kRounds * 512);
        printer->received = malloc(kRounds * 512);
        for (seq = 0; seq < kRounds; ++seq) {
            int n = message(p, seq, data);
            memcpy(printer->expected + printer->expectedLength, data, (size_t)n);
            printer->expectedLength += n;
        }
    }
    for (p = 0; p < kPrinters; ++p) {
        writers[p].printer = p;
        writers[p].tcpPort = printers[p].port;
        writers[p].faults = &faults;
        writers[p].portNumber = p < byNumber ? pConnectNetPort(kLoopback, printers[p].port, 5000) : 0;
        if (p < byNumber) EXPECT_EQ(writers[p].portNumber, p + 1, "a held connection gets the next number");
    }
    for (p = 0; p < kPrinters; ++p) printerThreads[p] = CreateThread(NULL, 0, printerMain, &printers[p], 0, NULL);
    for (p = 0; p < kPrinters; ++p) writerThreads[p] = CreateThread(NULL, 0, writerMain, &writers[p], 0, NULL);
    WaitForMultipleObjects(kPrinters, writerThreads, TRUE, INFINITE);
    for (p = byNumber; p-- > 0;) EXPECT_EQ(pCloseNetPor(writers[p].portNumber), 1, "CloseNetPor of a held connection");
    WaitForMultipleObjects(kPrinters, printerThreads, TRUE, INFINITE);

    EXPECT_EQ(faults, 0, "every write call succeeded");
    for (p = 0; p < kPrinters; ++p) {
        char what[120];
        snprintf(what, sizeof what, "printer %d received exactly its own %d bytes, in order (%s)", p,
                 printers[p].expectedLength, p < byNumber ? "by number" : "one-call");
        EXPECT_TRUE(printers[p].receivedLength == printers[p].expectedLength &&
                        memcmp(printers[p].received, printers[p].expected, (size_t)printers[p].expectedLength) == 0,
                    what, printers[p].receivedLength);
        CloseHandle(printerThreads[p]);
        CloseHandle(writerThreads[p]);
        closesocket(printers[p].listener);
        free(printers[p].expected);
        free(printers[p].received);
    }
}

int main(int argc, char **argv) {
    WSADATA wsa;
    HMODULE dll = loadTavik(argc, argv);
    if (dll == NULL) return finishChecks();
    pInitNetSev = TAVIK_EXPORT(dll, InitNetSev, 14);
    pCloseNetServ = TAVIK_EXPORT(dll, CloseNetServ, 19);
    pConnectNetPort = TAVIK_EXPORT(dll, ConnectNetPort, 15);
    pWriteToNetPort = TAVIK_EXPORT(dll, WriteToNetPort, 16);
    pCloseNetPor = TAVIK_EXPORT(dll, CloseNetPor, 18);
    pNetportwrite = TAVIK_EXPORT(dll, Netportwrite, 22);
    if (failures != 0) return finishChecks();

    WSAStartup(MAKEWORD(2, 2), &wsa);   /* for this program's own listeners */
    EXPECT_EQ(pInitNetSev(), 1, "InitNetSev");
    run(0);
    run(3);
    EXPECT_EQ(pCloseNetServ(), 1, "CloseNetServ");
    WSACleanup();
    return finishChecks();
}
