/*
 * The USB exports of Tavik.dll through the real SetupAPI code under wine64.
 *   wine_usb.exe [path-to-Tavik.dll]
 * Without a USB printer every open finds nothing and the port table stays
 * empty.  Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at
 * the end when every check held; the exit status is the number of failures.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

typedef int(__stdcall *OpenUsbFn)(void);
typedef int(__stdcall *OpenUsbTOFn)(int);
typedef int(__stdcall *OpenUsbExFn)(int, int);
typedef int(__stdcall *ReadUsbFn)(int, char *, unsigned int);
typedef int(__stdcall *WriteUsbFn)(int, const char *, unsigned int);
typedef int(__stdcall *CloseUsbFn)(int);
typedef int(__stdcall *usbportwriteFn)(const char *, const char *, unsigned int, const char *);

static int failures;

static void check(int ok, const char *what, long got, long want) {
    if (ok) {
        printf("ok %s\n", what);
    } else {
        printf("FAIL %s: got %ld, want %ld\n", what, got, want);
        ++failures;
    }
    fflush(stdout);
}

#define EXPECT_EQ(got, want, what)                \
    do {                                          \
        long g_ = (long)(got), w_ = (long)(want); \
        check(g_ == w_, what, g_, w_);            \
    } while (0)

typedef void (*AnyFn)(void);

/* The export by name, checked against the export at its ordinal. */
static AnyFn resolve(HMODULE dll, const char *name, int ordinal) {
    FARPROC byName = GetProcAddress(dll, name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    char what[160];
    snprintf(what, sizeof what, "%s is export %d", name, ordinal);
    check(byName != NULL && byName == byOrdinal, what, (long)(byName != NULL), 1);
    return (AnyFn)(void *)byName;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "Tavik.dll";
    HMODULE dll = LoadLibraryA(path);
    if (dll == NULL) {
        printf("FAIL cannot load %s (error %lu)\n", path, GetLastError());
        return 1;
    }

    OpenUsbFn OpenUsb = (OpenUsbFn)resolve(dll, "OpenUsb", 1);
    WriteUsbFn WriteUsb = (WriteUsbFn)resolve(dll, "WriteUsb", 2);
    ReadUsbFn ReadUsb = (ReadUsbFn)resolve(dll, "ReadUsb", 3);
    CloseUsbFn CloseUsb = (CloseUsbFn)resolve(dll, "CloseUsb", 4);
    usbportwriteFn usbportwrite = (usbportwriteFn)resolve(dll, "usbportwrite", 20);
    OpenUsbExFn OpenUsbEx = (OpenUsbExFn)resolve(dll, "OpenUsbEx", 25);
    OpenUsbTOFn OpenUsbTO = (OpenUsbTOFn)resolve(dll, "?OpenUsbTO@@YAHH@Z", 39);
    if (failures) return failures;

    char buffer[8];

    /* No USB printer: every open walks the (empty) interface list and fails. */
    EXPECT_EQ(OpenUsb(), -1, "OpenUsb finds no printer");
    EXPECT_EQ(OpenUsbTO(100), -1, "OpenUsbTO finds no printer");
    EXPECT_EQ(OpenUsbEx(0x0483, 0x5740), -1, "OpenUsbEx finds no printer");
    EXPECT_EQ(OpenUsbEx(0x10000, 0x5740), -4, "OpenUsbEx refuses a vendor id above 65535");
    EXPECT_EQ(OpenUsbEx(0x0483, -1), -4, "OpenUsbEx refuses a negative product id");

    /* The table stayed empty. */
    EXPECT_EQ(WriteUsb(0, "x", 1), -1, "WriteUsb on an empty table");
    EXPECT_EQ(WriteUsb(1, "x", 1), -1, "WriteUsb on port 1 of an empty table");
    EXPECT_EQ(ReadUsb(0, buffer, sizeof buffer), 0, "ReadUsb on an empty table");
    EXPECT_EQ(CloseUsb(0), 0, "CloseUsb on an empty table");
    EXPECT_EQ(CloseUsb(1), 0, "CloseUsb on port 1 of an empty table");

    /* The one-call write checks its id texts, then finds no printer. */
    EXPECT_EQ(usbportwrite("0x0483", "5740", 3, "abc"), -4, "usbportwrite finds no printer");
    EXPECT_EQ(usbportwrite("", "5740", 3, "abc"), -1, "usbportwrite with an empty vendor text");
    EXPECT_EQ(usbportwrite("0483", "pid_", 3, "abc"), -2, "usbportwrite with no product digits");
    EXPECT_EQ(usbportwrite("10000", "5740", 3, "abc"), -3, "usbportwrite with a vendor id above 65535");
    EXPECT_EQ(WriteUsb(0, "x", 1), -1, "the table is still empty");

    FreeLibrary(dll);
    if (failures == 0) printf("ALL OK\n");
    return failures;
}
