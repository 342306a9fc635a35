/*
 * The time-outs Tavik.dll gives the ports it opens, read back from the real
 * handles under wine64: GetCommTimeouts on serial and parallel ports (the
 * script links COM5 and LPT3 of the prefix to pseudo-terminals, on which wine
 * keeps comm time-outs), and the send and receive time-outs of a connection
 * to a loopback listener that this program opens itself.
 *   wine_timeouts.exe [path-to-Tavik.dll]
 * The handles the DLL keeps in its tables are found among the process's
 * handles: while one port is open it is the only communications device (or
 * the only socket connected to the listener) the process holds.
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include "wine_loopback.h"

#include <windows.h>
#include <stdio.h>

#include "wine_checks.h"
#include "wine_exports.h"

/* Handle values are multiples of 4, the lowest free one first; this test
 * process holds a few dozen. */
#define kLastHandleValue 0x1000

/* The one handle of the process that takes comm time-outs; NULL when there
 * is none or more than one. */
static HANDLE theCommDevice(void) {
    HANDLE found = NULL;
    int count = 0;
    ULONG_PTR value;
    for (value = 4; value < kLastHandleValue; value += 4) {
        COMMTIMEOUTS t;
        if (GetCommTimeouts((HANDLE)value, &t)) {
            found = (HANDLE)value;
            ++count;
        }
    }
    return count == 1 ? found : NULL;
}

/* The one socket of the process connected to the listener's port; 0 when
 * there is none or more than one. */
static SOCKET theSocketConnectedTo(int port) {
    SOCKET found = 0;
    int count = 0;
    ULONG_PTR value;
    for (value = 4; value < kLastHandleValue; value += 4) {
        struct sockaddr_in peer;
        int length = sizeof peer;
        int type = 0, typeLength = sizeof type;
        if (getsockopt((SOCKET)value, SOL_SOCKET, SO_TYPE, (char *)&type, &typeLength) != 0) continue;
        if (getpeername((SOCKET)value, (struct sockaddr *)&peer, &length) != 0) continue;
        if (ntohs(peer.sin_port) == port) {
            found = (SOCKET)value;
            ++count;
        }
    }
    return count == 1 ? found : 0;
}

/* The five COMMTIMEOUTS values of the handle are these. */
static void expectCommTimeouts(HANDLE device, DWORD interval, DWORD readMultiplier,
                               DWORD readConstant, DWORD writeMultiplier, DWORD writeConstant,
                               const char *what) {
    COMMTIMEOUTS t;
    memset(&t, 0xEE, sizeof t);
    if (device == NULL || !GetCommTimeouts(device, &t)) {
        printf("FAIL %s: no time-outs to read (error %lu)\n", what, GetLastError());
        ++failures;
    } else if (t.ReadIntervalTimeout != interval || t.ReadTotalTimeoutMultiplier != readMultiplier ||
               t.ReadTotalTimeoutConstant != readConstant ||
               t.WriteTotalTimeoutMultiplier != writeMultiplier ||
               t.WriteTotalTimeoutConstant != writeConstant) {
        printf("FAIL %s: got %lu %lu %lu %lu %lu, want %lu %lu %lu %lu %lu\n", what,
               t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
               t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, interval, readMultiplier,
               readConstant, writeMultiplier, writeConstant);
        ++failures;
    } else {
        printf("ok %s\n", what);
    }
    fflush(stdout);
}

int main(int argc, char **argv) {
    HMODULE dll = loadTavik(argc, argv);
    OpenCOMFn pOpenCOM;
    OpenComWFn pOpenComW;
    OpenComAFn pOpenComA;
    CloseComFn pCloseCom;
    OpenLptAFn pOpenLptA;
    OpenLptWFn pOpenLptW;
    CloseLptFn pCloseLpt;
    InitNetSevFn pInitNetSev;
    CloseNetServFn pCloseNetServ;
    ConnectNetPortFn pConnectNetPort;
    CloseNetPorFn pCloseNetPor;
    int handle, port, lpt, listenerPort = 0;

    if (dll == NULL) return 1;
    pOpenLptW = TAVIK_EXPORT(dll, OpenLptW, 5);
    pOpenLptA = TAVIK_EXPORT(dll, OpenLptA, 6);
    pCloseLpt = TAVIK_EXPORT(dll, CloseLpt, 8);
    pOpenComW = TAVIK_EXPORT(dll, OpenComW, 9);
    pOpenComA = TAVIK_EXPORT(dll, OpenComA, 10);
    pCloseCom = TAVIK_EXPORT(dll, CloseCom, 13);
    pInitNetSev = TAVIK_EXPORT(dll, InitNetSev, 14);
    pConnectNetPort = TAVIK_EXPORT(dll, ConnectNetPort, 15);
    pCloseNetPor = TAVIK_EXPORT(dll, CloseNetPor, 18);
    pCloseNetServ = TAVIK_EXPORT(dll, CloseNetServ, 19);
    pOpenCOM = (OpenCOMFn)resolve(dll, NAME_OpenCOM, 38);
    if (failures) return failures;

    /* Serial: named ports read 2 ms per byte plus 20 ms; OpenCOM's reads
       only the caller's constant; no write time-out. */
    EXPECT_TRUE(theCommDevice() == NULL, "no comm device is open at the start", 0);
    handle = pOpenComA("\\\\.\\COM5", 9600);
    EXPECT_TRUE(handle != -1, "OpenComA opens \\\\.\\COM5", handle);
    expectCommTimeouts((HANDLE)(INT_PTR)handle, 0, 2, 20, 0, 0, "OpenComA's handle: 0 2 20 0 0");
    EXPECT_TRUE(CloseHandle((HANDLE)(INT_PTR)handle), "the caller closes it", 0);

    EXPECT_EQ(pOpenComW(L"COM5", 9600, 0, 8, 1, 0), 1, "OpenComW COM5");
    expectCommTimeouts(theCommDevice(), 0, 2, 20, 0, 0, "OpenComW's port: 0 2 20 0 0");
    EXPECT_TRUE(pCloseCom(1) != 0, "CloseCom", 0);

    EXPECT_EQ(pOpenCOM(5, 9600, 300), 1, "OpenCOM 5 with 300 ms");
    expectCommTimeouts(theCommDevice(), 0, 0, 300, 0, 0, "OpenCOM's port: 0 0 300 0 0");
    EXPECT_TRUE(pCloseCom(1) != 0, "CloseCom", 0);

    EXPECT_EQ(pOpenCOM(5, 9600, 0), 1, "OpenCOM 5 with 0 ms");
    expectCommTimeouts(theCommDevice(), 0, 0, 0, 0, 0, "OpenCOM's port: all 0, reads wait for every byte");
    EXPECT_TRUE(pCloseCom(1) != 0, "CloseCom", 0);

    /* Parallel: reads 20 ms per byte plus 20, writes 1 ms per byte plus 2 s. */
    lpt = pOpenLptA("LPT3");
    check(lpt >= 1, "OpenLptA LPT3", lpt, 1);
    expectCommTimeouts(theCommDevice(), 0, 20, 20, 1, 2000, "OpenLptA's port: 0 20 20 1 2000");
    EXPECT_EQ(pCloseLpt(lpt), 1, "CloseLpt");

    lpt = pOpenLptW(L"\\\\.\\LPT3");
    check(lpt >= 1, "OpenLptW \\\\.\\LPT3", lpt, 2);
    expectCommTimeouts(theCommDevice(), 0, 20, 20, 1, 2000, "OpenLptW's port: 0 20 20 1 2000");
    EXPECT_EQ(pCloseLpt(lpt), 1, "CloseLpt");
    EXPECT_TRUE(theCommDevice() == NULL, "no comm device is left open", 0);

    /* Network: a connection sends and receives with the connect's time-out. */
    EXPECT_EQ(pInitNetSev(), 1, "InitNetSev");
    {
        SOCKET listener = loopbackSocket(4, &listenerPort);
        SOCKET mine;
        DWORD held;
        int length;
        port = pConnectNetPort(kLoopback, listenerPort, 2500);
        EXPECT_EQ(port, 1, "ConnectNetPort to the listener with 2500 ms");
        mine = theSocketConnectedTo(listenerPort);
        EXPECT_TRUE(mine != 0, "the port's socket is found", 0);
        held = 0;
        length = sizeof held;
        EXPECT_EQ(getsockopt(mine, SOL_SOCKET, SO_SNDTIMEO, (char *)&held, &length), 0,
                  "its send time-out can be read");
        EXPECT_EQ(held, 2500, "the send time-out is 2500 ms");
        held = 0;
        length = sizeof held;
        EXPECT_EQ(getsockopt(mine, SOL_SOCKET, SO_RCVTIMEO, (char *)&held, &length), 0,
                  "its receive time-out can be read");
        EXPECT_EQ(held, 2500, "the receive time-out is 2500 ms");
        EXPECT_EQ(pCloseNetPor(port), 1, "CloseNetPor");
        closesocket(listener);
    }
    EXPECT_EQ(pCloseNetServ(), 1, "CloseNetServ");

    FreeLibrary(dll);
    return finishChecks();
}
