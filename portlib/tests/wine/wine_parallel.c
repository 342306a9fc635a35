/*
 * The parallel exports of Tavik.dll under wine64.  The script links LPT1 to
 * a file that stands for the printer's input, LPT2 to a file that holds
 * what the printer has to say, and LPT3 to a pseudo-terminal whose printer
 * takes what comes and never answers.
 *   wine_parallel.exe [path-to-Tavik.dll]
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "wine_checks.h"
#include "wine_exports.h"

static OpenLptAFn pOpenLptA;
static OpenLptWFn pOpenLptW;
static ReadLptFn pReadLpt;
static WriteLptFn pWriteLpt;
static CloseLptFn pCloseLpt;
static LptportwriteFn pLptportwrite;

/* The bytes of a host file, through the Z: drive; -1 when it cannot be read. */
static long readHostFile(const char *path, char *buffer, long capacity) {
    FILE *f = fopen(path, "rb");
    long n;
    if (f == NULL) return -1;
    n = (long)fread(buffer, 1, (size_t)capacity, f);
    fclose(f);
    return n;
}

int main(int argc, char **argv) {
    const char *printed = argc > 2 ? argv[2] : "printed.bin";
    HMODULE dll = loadTavik(argc, argv);
    static char data[70000];
    static char back[70000 + 16];
    char buffer[32];
    int first, second, third, fourth, i;
    DWORD start, elapsed;

    if (dll == NULL) return 1;
    pOpenLptW = TAVIK_EXPORT(dll, OpenLptW, 5);
    pOpenLptA = TAVIK_EXPORT(dll, OpenLptA, 6);
    pWriteLpt = TAVIK_EXPORT(dll, WriteLpt, 7);
    pCloseLpt = TAVIK_EXPORT(dll, CloseLpt, 8);
    pLptportwrite = TAVIK_EXPORT(dll, Lptportwrite, 23);
    pReadLpt = TAVIK_EXPORT(dll, ReadLpt, 26);
    if (failures) return failures;

    EXPECT_EQ(pWriteLpt(0, "x", 1), 0, "WriteLpt on an empty table");
    EXPECT_EQ(pReadLpt(1, buffer, 1), 0, "ReadLpt on an empty table");
    EXPECT_EQ(pCloseLpt(0), 0, "CloseLpt on an empty table");
    EXPECT_EQ(pOpenLptA("LPT8"), -1, "a port with no device does not open");

    first = pOpenLptA("LPT1");
    EXPECT_EQ(first, 1, "OpenLptA LPT1 gives port number 1");
    EXPECT_EQ(pWriteLpt(first, "\x1b@ticket", 8), 8, "WriteLpt writes 8 bytes");
    EXPECT_EQ(pCloseLpt(first), 1, "CloseLpt closes it");
    EXPECT_EQ(readHostFile(printed, back, sizeof back), 8, "the printer got 8 bytes");
    EXPECT_EQ(memcmp(back, "\x1b@ticket", 8), 0, "the bytes written");

    second = pOpenLptW(L"\\\\.\\LPT2");
    EXPECT_EQ(second, 2, "OpenLptW \\\\.\\LPT2 gives port number 2");
    EXPECT_EQ(pReadLpt(second, buffer, 5), 5, "ReadLpt reads the printer's answer");
    EXPECT_EQ(memcmp(buffer, "READY", 5), 0, "with its bytes");
    EXPECT_EQ(pWriteLpt(first, "x", 1), 0, "the closed port 1 writes nothing");
    EXPECT_EQ(pCloseLpt(first), 0, "and does not close twice");
    EXPECT_EQ(pCloseLpt(second + 65536), 1, "only the low 16 bits of a port number count");
    EXPECT_EQ(pReadLpt(0, buffer, 1), 0, "port 0 is the newest record, closed");

    third = pOpenLptA("LPT1:");
    EXPECT_EQ(third, 3, "a third open gives port number 3");
    EXPECT_EQ(pCloseLpt(0), 1, "CloseLpt 0 closes the newest");

    for (i = 0; i < (int)sizeof data; ++i) data[i] = (char)(i * 13 + i / 241);
    EXPECT_EQ(pLptportwrite(L"LPT1", sizeof data, data), 0, "Lptportwrite of 70000 bytes");
    EXPECT_EQ(readHostFile(printed, back, sizeof back), (long)sizeof data, "the printer got them all");
    EXPECT_EQ(memcmp(back, data, sizeof data), 0, "in order");
    EXPECT_EQ(pLptportwrite(L"LPT8", 3, "abc"), -1, "Lptportwrite to a missing port gives -1");
    EXPECT_EQ(pOpenLptA("LPT1"), 5, "the one-call write kept its closed record, the failure none");
    EXPECT_EQ(pCloseLpt(5), 1, "close it");

    /* A port that takes time-outs: a read of 10 bytes from a printer that
       says nothing gives up after 20 + 20 * 10 ms. */
    fourth = pOpenLptA("LPT3");
    check(fourth >= 1, "OpenLptA LPT3 opens the pseudo-terminal", fourth, 6);
    start = GetTickCount();
    EXPECT_EQ(pReadLpt(fourth, buffer, 10), 0, "a read from a silent printer gives 0");
    elapsed = GetTickCount() - start;
    EXPECT_WITHIN(elapsed, 150, 10000, "after about 220 ms");
    EXPECT_EQ(pWriteLpt(fourth, "TICKET", 6), 6, "WriteLpt to the pseudo-terminal");
    EXPECT_EQ(pCloseLpt(fourth), 1, "close it");

    FreeLibrary(dll);
    return finishChecks();
}
