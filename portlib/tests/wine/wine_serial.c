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

#include "wine_checks.h"

typedef int(__stdcall *OpenCOMFn)(int, int, int);
typedef int(__stdcall *OpenComWFn)(const wchar_t *, unsigned int, unsigned char, unsigned char,
                                   unsigned char, unsigned char);
typedef int(__stdcall *OpenComAFn)(const char *, unsigned int);
typedef int(__stdcall *ReadComFn)(unsigned short, char *, unsigned short);
typedef int(__stdcall *WriteComFn)(unsigned short, const char *, unsigned int);
typedef int(__stdcall *CloseComFn)(unsigned short);
typedef int(__stdcall *comportwriteFn)(const wchar_t *, unsigned int, unsigned char, unsigned char,
                                       unsigned char, unsigned char, unsigned int, const char *);

/* Every export, in ordinal order, with the name the x86_64 build carries. */
static const char *const kExports[41] = {
    "OpenUsb", "WriteUsb", "ReadUsb", "CloseUsb", "OpenLptW", "OpenLptA", "WriteLpt", "CloseLpt",
    "OpenComW", "OpenComA", "ReadCom", "WriteCom", "CloseCom", "InitNetSev", "ConnectNetPort",
    "WriteToNetPort", "ReadFromNetPort", "CloseNetPor", "CloseNetServ", "usbportwrite",
    "comportwrite", "Netportwrite", "Lptportwrite", "ConnectNetPortEx", "OpenUsbEx", "ReadLpt",
    "SendHexByStringW", "SendHexByStringA", "SendStringW", "SendStringA", "SendCmd_CutPaper",
    "SendCmd_LineFeed", "?CompareData@@YAHPEAD0G@Z",
    "?Creat_host_verified_confirmation_data_packet@@YAEPEAD@Z",
    "?Creat_set_password_data_packet@@YAEPEAD@Z", "?Creat_validation_data_packet@@YAEPEAD0@Z",
    "?Get_printer_verified@@YAEXZ", "?OpenCOM@@YAHHHH@Z", "?OpenUsbTO@@YAHH@Z",
    "?Set_printer_verified@@YAEE@Z", "?printer_verified_initial@@YAHPEADE@Z",
};

/* The export of that ordinal, checked by its name too. */
static AnyFn exportAt(HMODULE dll, int ordinal) {
    return resolve(dll, kExports[ordinal - 1], ordinal);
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

    if (dll == NULL) return 1;
    for (i = 1; i <= 41; ++i) exportAt(dll, i);
    pOpenComW = (OpenComWFn)exportAt(dll, 9);
    pOpenComA = (OpenComAFn)exportAt(dll, 10);
    pReadCom = (ReadComFn)exportAt(dll, 11);
    pWriteCom = (WriteComFn)exportAt(dll, 12);
    pCloseCom = (CloseComFn)exportAt(dll, 13);
    pComportwrite = (comportwriteFn)exportAt(dll, 21);
    pOpenCOM = (OpenCOMFn)exportAt(dll, 38);
    if (failures) return failures;

    EXPECT_EQ(pWriteCom(0, "x", 1), 0, "WriteCom on an empty table");
    EXPECT_EQ(pCloseCom(0), 0, "CloseCom on an empty table");
    EXPECT_EQ(pOpenComW(L"COM7", 9600, 0, 8, 1, 0), -1, "a COM port with no device does not open");
    EXPECT_EQ(pOpenComW(L"COM5", 9600, 0, 9, 1, 0), -12, "9 data bits are refused");

    /* A write, then a read that gets 3 bytes of the 100 asked for. */
    port = pOpenComW(L"COM5", 19200, 0, 8, 1, 0);
    EXPECT_EQ(port, 1, "OpenComW COM5 gives port number 1");
    EXPECT_EQ(pWriteCom(1, "HELLO\n", 6), 6, "WriteCom writes 6 bytes");
    Sleep(100); /* the next write purges: let the printer take these first */
    EXPECT_EQ(pWriteCom(1, "PING", 4), 4, "WriteCom asks the printer");
    Sleep(100);
    start = GetTickCount();
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(pReadCom(0, buffer, 100), 3, "ReadCom of 100 bytes returns the 3 that came");
    elapsed = GetTickCount() - start;
    EXPECT_EQ(memcmp(buffer, "ACK", 3), 0, "the answer");
    EXPECT_WITHIN(elapsed, 190, 3000, "and gives up after about 220 ms");
    EXPECT_TRUE(pCloseCom(1) != 0, "CloseCom closes it", 0);
    EXPECT_EQ(pCloseCom(1), 0, "and the table is empty again");

    /* OpenCOM by number: a read with only its constant time-out. */
    port = pOpenCOM(5, 9600, 300);
    EXPECT_EQ(port, 1, "OpenCOM 5 gives port number 1");
    start = GetTickCount();
    EXPECT_EQ(pReadCom(1, buffer, 100), 0, "nothing to read");
    elapsed = GetTickCount() - start;
    EXPECT_WITHIN(elapsed, 280, 3000, "after the 300 ms of OpenCOM");
    EXPECT_TRUE(pCloseCom(0) != 0, "CloseCom 0 closes it", 0);

    /* OpenComA: the caller's own handle. */
    handle = pOpenComA("\\\\.\\COM5", 9600);
    EXPECT_TRUE(handle != -1, "OpenComA opens \\\\.\\COM5", handle);
    EXPECT_EQ(pWriteCom(0, "x", 1), 0, "its handle is not in the table");
    EXPECT_TRUE(WriteFile((HANDLE)(INT_PTR)handle, "RAW", 3, &n, NULL) && n == 3,
                "the caller writes through the handle", n);
    EXPECT_TRUE(CloseHandle((HANDLE)(INT_PTR)handle), "and closes it", 0);
    Sleep(100); /* the one-call write purges first */

    /* The one-call write. */
    for (i = 0; i < (int)sizeof data; ++i) data[i] = (char)('a' + i % 26);
    EXPECT_EQ(pComportwrite(L"COM5", 9600, 0, 8, 1, 0, sizeof data, data), 0,
              "comportwrite of 100000 bytes");
    {
        /* What was sent, for the script to compare with what arrived. */
        FILE *f = fopen("expected.bin", "wb");
        EXPECT_TRUE(f != NULL && fwrite(data, 1, sizeof data, f) == sizeof data, "expected.bin written", 0);
        if (f) fclose(f);
    }
    EXPECT_EQ(pComportwrite(L"COM7", 9600, 0, 8, 1, 0, 1, "x"), -1, "comportwrite to a missing port");
    EXPECT_EQ(pCloseCom(0), 0, "comportwrite left nothing in the table");

    FreeLibrary(dll);
    return finishChecks();
}
