/*
 * The USB exports of Tavik.dll through the real SetupAPI and file code under
 * wine64.
 *   wine_usb.exe [path-to-Tavik.dll]
 * First, with no USB printer, every open finds nothing and the port table
 * stays empty.  Then the program registers a printer interface of its own
 * (vendor 0483, product 5740) whose device path the test script has linked
 * to a pseudo-terminal; a helper on the other side answers "pong" to every
 * "ping" and keeps everything else it receives.
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include <windows.h>
#include <setupapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "wine_checks.h"
#include "wine_exports.h"

static const GUID kUsbPrintInterfaces = {
    0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
static const GUID kUsbDeviceClass = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

/* The path the test script links to the pseudo-terminal. */
static const wchar_t kPrinterPath[] =
    L"\\\\?\\usb#vid_0483&pid_5740#tavik0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

/* SetupAPI, loaded at run time (the program links nothing but the C runtime
 * and the basic system libraries). */
typedef HDEVINFO(WINAPI *CreateDeviceInfoListFn)(const GUID *, HWND);
typedef BOOL(WINAPI *CreateDeviceInfoWFn)(HDEVINFO, PCWSTR, const GUID *, PCWSTR, HWND, DWORD,
                                          PSP_DEVINFO_DATA);
typedef BOOL(WINAPI *RegisterDeviceInfoFn)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PSP_DETSIG_CMPPROC,
                                           PVOID, PSP_DEVINFO_DATA);
typedef BOOL(WINAPI *CreateDeviceInterfaceWFn)(HDEVINFO, PSP_DEVINFO_DATA, const GUID *, PCWSTR,
                                               DWORD, PSP_DEVICE_INTERFACE_DATA);
typedef BOOL(WINAPI *GetDeviceInterfaceDetailWFn)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD,
                                                  PDWORD, PSP_DEVINFO_DATA);
typedef BOOL(WINAPI *DestroyDeviceInfoListFn)(HDEVINFO);

/* Registers a present USB printer interface; 1 when it is listed as active. */
static int registerPrinter(void) {
    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    CreateDeviceInfoListFn pCreateDeviceInfoList;
    CreateDeviceInfoWFn pCreateDeviceInfoW;
    RegisterDeviceInfoFn pRegisterDeviceInfo;
    CreateDeviceInterfaceWFn pCreateDeviceInterfaceW;
    GetDeviceInterfaceDetailWFn pGetDeviceInterfaceDetailW;
    DestroyDeviceInfoListFn pDestroyDeviceInfoList;
    HDEVINFO set;
    SP_DEVINFO_DATA device;
    SP_DEVICE_INTERFACE_DATA iface;
    BYTE buffer[1024];
    SP_DEVICE_INTERFACE_DETAIL_DATA_W *detail = (SP_DEVICE_INTERFACE_DETAIL_DATA_W *)buffer;
    WCHAR key[512];
    HKEY control;
    DWORD linked = 1;
    int ok;

    if (setupapi == NULL) {
        printf("FAIL cannot load setupapi.dll\n");
        return 0;
    }
    pCreateDeviceInfoList = (CreateDeviceInfoListFn)(void *)GetProcAddress(setupapi, "SetupDiCreateDeviceInfoList");
    pCreateDeviceInfoW = (CreateDeviceInfoWFn)(void *)GetProcAddress(setupapi, "SetupDiCreateDeviceInfoW");
    pRegisterDeviceInfo = (RegisterDeviceInfoFn)(void *)GetProcAddress(setupapi, "SetupDiRegisterDeviceInfo");
    pCreateDeviceInterfaceW =
        (CreateDeviceInterfaceWFn)(void *)GetProcAddress(setupapi, "SetupDiCreateDeviceInterfaceW");
    pGetDeviceInterfaceDetailW =
        (GetDeviceInterfaceDetailWFn)(void *)GetProcAddress(setupapi, "SetupDiGetDeviceInterfaceDetailW");
    pDestroyDeviceInfoList = (DestroyDeviceInfoListFn)(void *)GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList");
    if (!pCreateDeviceInfoList || !pCreateDeviceInfoW || !pRegisterDeviceInfo ||
        !pCreateDeviceInterfaceW || !pGetDeviceInterfaceDetailW || !pDestroyDeviceInfoList) {
        printf("FAIL setupapi.dll lacks a device registration call\n");
        return 0;
    }

    set = pCreateDeviceInfoList(&kUsbDeviceClass, NULL);
    device.cbSize = sizeof device;
    iface.cbSize = sizeof iface;
    detail->cbSize = sizeof *detail;
    ok = set != INVALID_HANDLE_VALUE &&
         pCreateDeviceInfoW(set, L"USB\\VID_0483&PID_5740\\TAVIK0001", &kUsbDeviceClass,
                                  NULL, NULL, 0, &device) &&
         pRegisterDeviceInfo(set, &device, 0, NULL, NULL, NULL) &&
         pCreateDeviceInterfaceW(set, &device, &kUsbPrintInterfaces, NULL, 0, &iface) &&
         pGetDeviceInterfaceDetailW(set, &iface, detail, sizeof buffer, NULL, NULL);
    if (set != INVALID_HANDLE_VALUE) pDestroyDeviceInfoList(set);
    if (!ok) {
        printf("FAIL registering the printer interface (error %lu)\n", GetLastError());
        return 0;
    }
    printf("registered %ls\n", detail->DevicePath);
    if (wcscmp(detail->DevicePath, kPrinterPath) != 0) {
        printf("FAIL the path is not the one the script linked\n");
        return 0;
    }
    /* The interface counts as present and active once it is linked. */
    swprintf(key, 512,
             L"System\\CurrentControlSet\\Control\\DeviceClasses\\"
             L"{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}\\##?#%ls\\#\\Control",
             detail->DevicePath + 4);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &control, NULL) != 0) {
        printf("FAIL cannot link the interface\n");
        return 0;
    }
    RegSetValueExW(control, L"Linked", 0, REG_DWORD, (const BYTE *)&linked, sizeof linked);
    RegCloseKey(control);
    return 1;
}

int main(int argc, char **argv) {
    HMODULE dll = loadTavik(argc, argv);
    if (dll == NULL) return 1;

    OpenUsbFn OpenUsb = TAVIK_EXPORT(dll, OpenUsb, 1);
    WriteUsbFn WriteUsb = TAVIK_EXPORT(dll, WriteUsb, 2);
    ReadUsbFn ReadUsb = TAVIK_EXPORT(dll, ReadUsb, 3);
    CloseUsbFn CloseUsb = TAVIK_EXPORT(dll, CloseUsb, 4);
    usbportwriteFn usbportwrite = TAVIK_EXPORT(dll, usbportwrite, 20);
    OpenUsbExFn OpenUsbEx = TAVIK_EXPORT(dll, OpenUsbEx, 25);
    OpenUsbTOFn OpenUsbTO = (OpenUsbTOFn)resolve(dll, NAME_OpenUsbTO, 39);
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

    if (!registerPrinter()) return failures + 1;
    {
        static char data[70000];
        DWORD start, waited;
        int i, port;
        for (i = 0; i < (int)sizeof data; ++i) data[i] = (char)('a' + i % 26);

        port = OpenUsb();
        EXPECT_EQ(port, 1, "OpenUsb opens the printer");
        EXPECT_EQ(WriteUsb(port, "ping", 4), 4, "WriteUsb sends ping");
        memset(buffer, 0, sizeof buffer);
        EXPECT_EQ(ReadUsb(port, buffer, 4), 4, "ReadUsb gets the answer");
        EXPECT_EQ(memcmp(buffer, "pong", 4), 0, "the answer is pong");

        start = GetTickCount();
        EXPECT_EQ(ReadUsb(port, buffer, 4), 0, "ReadUsb of a silent printer gives 0");
        waited = GetTickCount() - start;
        EXPECT_WITHIN(waited, 900, 5000, "and gives up after about a second");
        EXPECT_EQ(WriteUsb(port, "ping", 4), 4, "the port still writes after a time-out");
        EXPECT_EQ(ReadUsb(port, buffer, 4), 4, "and still reads");
        EXPECT_EQ(CloseUsb(port), 1, "CloseUsb closes both handles");
        EXPECT_EQ(WriteUsb(0, "x", 1), -1, "the table is empty again");

        port = OpenUsbTO(300);
        EXPECT_EQ(port, 1, "OpenUsbTO opens the printer");
        start = GetTickCount();
        EXPECT_EQ(ReadUsb(port, buffer, 4), 0, "ReadUsb of a silent printer gives 0");
        waited = GetTickCount() - start;
        EXPECT_WITHIN(waited, 250, 4000, "after the caller's time-out");
        EXPECT_EQ(CloseUsb(0), 1, "CloseUsb with port 0 closes it");

        port = OpenUsbEx(0x0483, 0x5740);
        EXPECT_EQ(port, 1, "OpenUsbEx opens the printer by its ids");
        EXPECT_EQ(ReadUsb(port, buffer, 4), 0, "a port opened by ids reads nothing");
        EXPECT_EQ(CloseUsb(port), 1, "and closes");
        EXPECT_EQ(OpenUsbEx(0x0483, 0x5741), -1, "OpenUsbEx with another product id finds nothing");

        EXPECT_EQ(usbportwrite("0x0483", "5740", sizeof data, data), 0, "usbportwrite sends 70000 bytes");
        EXPECT_EQ(WriteUsb(0, "x", 1), -1, "and leaves no port behind");
    }

    FreeLibrary(dll);
    return finishChecks();
}
