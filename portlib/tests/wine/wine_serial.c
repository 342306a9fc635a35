/*
 * The serial exports of Tavik.dll under wine64, through the real Win32 comm
 * calls.  The script links COM5 of the prefix to a pseudo-terminal whose
 * other end is a small printer: it records every byte it receives and
 * answers "ACK" once when it has seen "PING".
 *   wine_serial.exe [path-to-Tavik.dll]
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "tavik.h"
#include "wine_checks.h"
#include "wine_exports.h"

/* Every export, in ordinal order, with the name it carries in this build. */
static const char *const kExports[41] = {
    "OpenUsb", "WriteUsb", "ReadUsb", "CloseUsb", "OpenLptW", "OpenLptA", "WriteLpt", "CloseLpt",
    "OpenComW", "OpenComA", "ReadCom", "WriteCom", "CloseCom", "InitNetSev", "ConnectNetPort",
    "WriteToNetPort", "ReadFromNetPort", "CloseNetPor", "CloseNetServ", "usbportwrite",
    "comportwrite", "Netportwrite", "Lptportwrite", "ConnectNetPortEx", "OpenUsbEx", "ReadLpt",
    "SendHexByStringW", "SendHexByStringA", "SendStringW", "SendStringA", "SendCmd_CutPaper",
    "SendCmd_LineFeed", NAME_CompareData,
    NAME_Creat_host_verified_confirmation_data_packet,
    NAME_Creat_set_password_data_packet, NAME_Creat_validation_data_packet,
    NAME_Get_printer_verified, NAME_OpenCOM, NAME_OpenUsbTO,
    NAME_Set_printer_verified, NAME_printer_verified_initial,
};

/* The export of that ordinal, checked by its name too. */
static AnyFn exportAt(HMODULE dll, int ordinal) {
    return resolve(dll, kExports[ordinal - 1], ordinal);
}

/* The line settings COM5 has now, read back through a handle of its own, as
 * the driver took them: the caller's rate and framing, and distinct XON and
 * XOFF characters (a driver refuses a block whose two are equal). */
static void expectLineSettings(const char *what, DWORD baud, BYTE dataBits, BYTE parity,
                               BYTE stopBits) {
    HANDLE h = CreateFileA("\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    DCB dcb;
    char line[160];
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    snprintf(line, sizeof line, "%s: GetCommState", what);
    EXPECT_TRUE(h != INVALID_HANDLE_VALUE && GetCommState(h, &dcb), line, GetLastError());
    snprintf(line, sizeof line, "%s: baud rate", what);
    EXPECT_EQ(dcb.BaudRate, baud, line);
    snprintf(line, sizeof line, "%s: data bits", what);
    EXPECT_EQ(dcb.ByteSize, dataBits, line);
    snprintf(line, sizeof line, "%s: parity", what);
    EXPECT_EQ(dcb.Parity, parity, line);
    snprintf(line, sizeof line, "%s: stop bits", what);
    EXPECT_EQ(dcb.StopBits, stopBits, line);
    snprintf(line, sizeof line, "%s: XON and XOFF characters differ", what);
    EXPECT_TRUE(dcb.XonChar != dcb.XoffChar, line, dcb.XonChar);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

int main(int argc, char **argv) {
    HMODULE dll = loadTavik(argc, argv);
    static char data[100000];
    char buffer[128];
    DWORD start, elapsed, n = 0;
    int port, i, handle;
    OpenCOMFn pOpenCOM;
    OpenComWFn pOpenComW;
    OpenComAFn pOpenComA;
    ReadComFn pReadCom;
    WriteComFn pWriteCom;
    CloseComFn pCloseCom;
    comportwriteFn pComportwrite;
    SendStringAFn pSendStringA;
    SendCmd_CutPaperFn pCutPaper;
    static char text[20001];
    static const char cut[3] = {0x1D, 0x56, 0x00};

    if (dll == NULL) return 1;
    for (i = 1; i <= 41; ++i) exportAt(dll, i);
    pOpenComW = (OpenComWFn)exportAt(dll, 9);
    pOpenComA = (OpenComAFn)exportAt(dll, 10);
    pReadCom = (ReadComFn)exportAt(dll, 11);
    pWriteCom = (WriteComFn)exportAt(dll, 12);
    pCloseCom = (CloseComFn)exportAt(dll, 13);
    pComportwrite = (comportwriteFn)exportAt(dll, 21);
    pOpenCOM = (OpenCOMFn)exportAt(dll, 38);
    pSendStringA = (SendStringAFn)exportAt(dll, 30);
    pCutPaper = (SendCmd_CutPaperFn)exportAt(dll, 31);
    if (failures) return failures;

    EXPECT_EQ(pWriteCom(0, "x", 1), TAVIK_COM_NOTHING_MOVED, "WriteCom on an empty table");
    EXPECT_EQ(pCloseCom(0), TAVIK_COM_NOT_CLOSED, "CloseCom on an empty table");
    EXPECT_EQ(pOpenComW(L"COM7", 9600, 0, 8, 1, 0), TAVIK_COM_OPEN_FAILED, "a COM port with no device does not open");
    EXPECT_EQ(pOpenComW(L"COM5", 9600, 0, 9, 1, 0), TAVIK_COM_BAD_DATA_BITS, "9 data bits are refused");

    /* Each open leaves the port with the caller's line settings (those a
     * pseudo-terminal holds: it keeps 8 data bits and no parity whatever it
     * is told). */
    port = pOpenComW(L"COM5", 4800, NOPARITY, 8, 1, TWOSTOPBITS);
    EXPECT_EQ(port, 1, "OpenComW COM5 with 8N2");
    expectLineSettings("OpenComW 4800 8N2", 4800, 8, NOPARITY, TWOSTOPBITS);
    EXPECT_TRUE(pCloseCom(1) != 0, "CloseCom closes it", 0);

    /* A write, then a read that gets 3 bytes of the 100 asked for. */
    port = pOpenComW(L"COM5", 19200, 0, 8, 1, 0);
    EXPECT_EQ(port, 1, "OpenComW COM5 gives port number 1");
    expectLineSettings("OpenComW 19200 8N1", 19200, 8, NOPARITY, ONESTOPBIT);
    EXPECT_EQ(pWriteCom(1, "HELLO\n", 6), 6, "WriteCom writes 6 bytes");
    EXPECT_EQ(pWriteCom(1, "PING", 4), 4, "WriteCom asks the printer");
    Sleep(100);
    start = GetTickCount();
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(pReadCom(0, buffer, 100), 3, "ReadCom of 100 bytes returns the 3 that came");
    elapsed = GetTickCount() - start;
    EXPECT_EQ(memcmp(buffer, "ACK", 3), 0, "the answer");
    EXPECT_WITHIN(elapsed, 190, 3000, "and gives up after about 220 ms");
    EXPECT_TRUE(pCloseCom(1) != 0, "CloseCom closes it", 0);
    EXPECT_EQ(pCloseCom(1), TAVIK_COM_NOT_CLOSED, "and the table is empty again");

    /* OpenCOM by number: a read with only its constant time-out. */
    port = pOpenCOM(5, 9600, 300);
    EXPECT_EQ(port, 1, "OpenCOM 5 gives port number 1");
    expectLineSettings("OpenCOM 9600", 9600, 8, NOPARITY, ONESTOPBIT);
    start = GetTickCount();
    EXPECT_EQ(pReadCom(1, buffer, 100), TAVIK_COM_NOTHING_MOVED, "nothing to read");
    elapsed = GetTickCount() - start;
    EXPECT_WITHIN(elapsed, 280, 3000, "after the 300 ms of OpenCOM");
    EXPECT_TRUE(pCloseCom(0) != 0, "CloseCom 0 closes it", 0);

    /* OpenComA: the caller's own handle. */
    handle = pOpenComA("\\\\.\\COM5", 38400);
    EXPECT_TRUE(handle != -1, "OpenComA opens \\\\.\\COM5", handle);
    expectLineSettings("OpenComA 38400", 38400, 8, NOPARITY, ONESTOPBIT);
    EXPECT_EQ(pWriteCom(0, "x", 1), TAVIK_COM_NOTHING_MOVED, "its handle is not in the table");
    EXPECT_TRUE(WriteFile((HANDLE)(INT_PTR)handle, "RAW", 3, &n, NULL) && n == 3,
                "the caller writes through the handle", n);
    EXPECT_TRUE(CloseHandle((HANDLE)(INT_PTR)handle), "and closes it", 0);

    /* The one-call write, straight after, then text and a cut through the
     * helpers, each straight after the one before: every byte must arrive,
     * in order, although the terminal may still hold the previous write's
     * tail when the next one starts. */
    for (i = 0; i < (int)sizeof data; ++i) data[i] = (char)('a' + (i * 7 + i / 251) % 26);
    EXPECT_EQ(pComportwrite(L"COM5", 9600, 0, 8, 1, 0, sizeof data, data), TAVIK_COM_ALL_WRITTEN,
              "comportwrite of 100000 bytes");
    for (i = 0; i < (int)sizeof text - 1; ++i) text[i] = (char)('A' + (i * 5 + i / 97) % 26);
    port = pOpenComW(L"COM5", 9600, 0, 8, 1, 0);
    EXPECT_EQ(port, 1, "OpenComW for the helpers");
    EXPECT_EQ(pSendStringA(PORT_COM, port, text), (int)sizeof text - 1, "SendStringA of 20000 bytes");
    EXPECT_EQ(pCutPaper(PORT_COM, port, 0), 3, "SendCmd_CutPaper right after it");
    EXPECT_TRUE(pCloseCom(port) != 0, "CloseCom after the helpers", 0);
    {
        /* What was sent, for the script to compare with what arrived. */
        FILE *f = fopen("expected.bin", "wb");
        EXPECT_TRUE(f != NULL && fwrite(data, 1, sizeof data, f) == sizeof data &&
                        fwrite(text, 1, sizeof text - 1, f) == sizeof text - 1 &&
                        fwrite(cut, 1, sizeof cut, f) == sizeof cut,
                    "expected.bin written", 0);
        if (f) fclose(f);
    }
    EXPECT_EQ(pComportwrite(L"COM7", 9600, 0, 8, 1, 0, 1, "x"), TAVIK_COM_OPEN_FAILED, "comportwrite to a missing port");
    EXPECT_EQ(pCloseCom(0), TAVIK_COM_NOT_CLOSED, "comportwrite left nothing in the table");

    FreeLibrary(dll);
    return finishChecks();
}
