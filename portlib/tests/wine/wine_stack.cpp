/*
 * The calling convention of all 41 exports, as an application compiled
 * against tavik.h meets it on 32-bit x86: each export is called through a
 * pointer of exactly the type of its declaration in the header
 * (decltype(&Name)), so the compiler emits the call and the stack clean-up
 * after it as it does for an application.  The stack pointer is read just
 * before and just after the call, in the same frame.  The same code then
 * calls a local function of the same type (defined with the header's
 * convention): the two must move the stack pointer alike.  When the DLL's
 * convention disagrees with the header's (both pop the arguments, or
 * neither does), they differ by the size of the arguments.  Comparing with
 * the local function, rather than with zero, leaves out what the compiler
 * itself does around a call (alignment padding, clean-up gathered up for
 * later), which depends on its options and version.
 *
 * The arguments are harmless ones (port numbers that are not open, null
 * names, unknown port types, a refused loopback port) and every result is
 * checked, so that the arguments are seen to arrive where the export
 * expects them.
 *   wine_stack.exe [path-to-Tavik.dll]
 * Prints one line per check ("ok ..." or "FAIL ...") and "ALL OK" at the end
 * when every check held; the exit status is the number of failures.
 */
#include "wine_loopback.h"

#include <windows.h>

#include <stdio.h>

#include "tavik.h"
#include "wine_checks.h"
#include "wine_exports.h"

namespace {

#if defined(__i386__)
#define READ_STACK_POINTER(into) __asm__ __volatile__("movl %%esp, %0" : "=r"(into) : : "memory")
#else
#define READ_STACK_POINTER(into) __asm__ __volatile__("movq %%rsp, %0" : "=r"(into) : : "memory")
#endif

HMODULE dll;

// A local function of the pointer type Fn: same result type, parameters and
// calling convention.
template <typename Fn>
struct Twin;
template <typename R, typename... P>
struct Twin<R (*)(P...)> {
    static R call(P...) { return R(); }
};
#ifndef _WIN64
template <typename R, typename... P>
struct Twin<R(__stdcall *)(P...)> {
    static R __stdcall call(P...) { return R(); }
};
#endif

// Calls fn with the arguments; the result goes to *result, the return value
// is how far the call moved the stack pointer.  One body for every function
// of a type (noipa: never a copy specialised for one function), with a frame
// pointer, so that its epilogue restores the stack whatever the call did.
template <typename Fn, typename... Args>
__attribute__((noipa)) long stackMoved(Fn fn, long *result, Args... args) {
    UINT_PTR before, after;
    READ_STACK_POINTER(before);
    *result = static_cast<long>(fn(args...));
    READ_STACK_POINTER(after);
    return static_cast<long>(after - before);
}

// The export of that name and ordinal, called through a pointer of the
// header's type Fn, moves the stack pointer as the local function of that
// type does, and gives `want`.
template <typename Fn, typename... Args>
void expectBalanced(const char *name, const char *exportName, int ordinal, long want,
                    Args... args) {
    Fn fn = reinterpret_cast<Fn>(resolve(dll, exportName, ordinal));
    if (fn == nullptr) return;
    long unused, got;
    long local = stackMoved<Fn>(&Twin<Fn>::call, &unused, args...);
    long moved = stackMoved<Fn>(fn, &got, args...);
    char what[200];
    snprintf(what, sizeof what,
             "%s (ordinal %d) leaves the caller's stack pointer as a function of its "
             "declaration does (bytes moved)",
             name, ordinal);
    EXPECT_EQ(moved, local, what);
    snprintf(what, sizeof what, "%s (ordinal %d) gives %ld", name, ordinal, want);
    EXPECT_EQ(got, want, what);
}

// An export under its plain name, and one under its decorated name.
#define EXPECT_BALANCED(name, ordinal, want, ...) \
    expectBalanced<decltype(&name)>(#name, #name, ordinal, want, ##__VA_ARGS__)
#define EXPECT_BALANCED_DECORATED(name, ordinal, want, ...) \
    expectBalanced<decltype(&name)>(#name, NAME_##name, ordinal, want, ##__VA_ARGS__)

}  // namespace

int main(int argc, char **argv) {
    dll = loadTavik(argc, argv);
    if (dll == nullptr) return 1;

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    int refusedPort = 0;
    SOCKET refusing = loopbackSocket(-1, &refusedPort);  // bound, not listening

    const unsigned int kNotOpen = 99;
    const int kNoPortType = 9;
    char buffer[4] = {0};
    char abc[] = "abc", abd[] = "abd";

    EXPECT_BALANCED(OpenUsb, 1, TAVIK_USB_NO_PRINTER);
    EXPECT_BALANCED(WriteUsb, 2, TAVIK_USB_UNKNOWN_PORT, kNotOpen, "x", 1u);
    EXPECT_BALANCED(ReadUsb, 3, TAVIK_USB_NOTHING_READ, kNotOpen, buffer, 1u);
    EXPECT_BALANCED(CloseUsb, 4, TAVIK_USB_NOT_CLOSED, kNotOpen);
    EXPECT_BALANCED(OpenLptW, 5, TAVIK_LPT_OPEN_FAILED, nullptr);
    EXPECT_BALANCED(OpenLptA, 6, TAVIK_LPT_OPEN_FAILED, nullptr);
    EXPECT_BALANCED(WriteLpt, 7, TAVIK_LPT_NOTHING_MOVED, kNotOpen, "x", 1u);
    EXPECT_BALANCED(CloseLpt, 8, TAVIK_LPT_NOT_CLOSED, kNotOpen);
    EXPECT_BALANCED(OpenComW, 9, TAVIK_COM_OPEN_FAILED, nullptr, 9600u, 0, 8, 1, 0);
    EXPECT_BALANCED(OpenComA, 10, TAVIK_COM_OPEN_FAILED, nullptr, 9600u);
    EXPECT_BALANCED(ReadCom, 11, TAVIK_COM_NOTHING_MOVED, kNotOpen, buffer, 1);
    EXPECT_BALANCED(WriteCom, 12, TAVIK_COM_NOTHING_MOVED, kNotOpen, "x", 1u);
    EXPECT_BALANCED(CloseCom, 13, TAVIK_COM_NOT_CLOSED, kNotOpen);
    EXPECT_BALANCED(InitNetSev, 14, TAVIK_NET_SOCKETS_READY);
    EXPECT_BALANCED(ConnectNetPort, 15, TAVIK_NET_NOT_CONNECTED, kLoopback, refusedPort, 300);
    EXPECT_BALANCED(WriteToNetPort, 16, TAVIK_NET_UNKNOWN_PORT, kNotOpen, "x", 1);
    EXPECT_BALANCED(ReadFromNetPort, 17, TAVIK_NET_UNKNOWN_PORT, kNotOpen, buffer, 1);
    EXPECT_BALANCED(CloseNetPor, 18, TAVIK_NET_UNKNOWN_PORT, kNotOpen);
    EXPECT_BALANCED(usbportwrite, 20, TAVIK_USB_BAD_VENDOR_TEXT, "0", "5740", 1u, "x");
    EXPECT_BALANCED(comportwrite, 21, TAVIK_COM_OPEN_FAILED, nullptr, 9600u, 0, 8, 1, 0, 1u,
                    "x");
    EXPECT_BALANCED(Netportwrite, 22, TAVIK_NET_NO_CONNECTION, kLoopback, refusedPort, 300, 1u,
                    "x");
    EXPECT_BALANCED(Lptportwrite, 23, TAVIK_LPT_PORT_NOT_OPENED, nullptr, 1u, "x");
    EXPECT_BALANCED(ConnectNetPortEx, 24, TAVIK_NET_NOT_CONNECTED, 127, 0, 0, 1, refusedPort,
                    300);
    EXPECT_BALANCED(CloseNetServ, 19, TAVIK_NET_SOCKETS_RELEASED);
    EXPECT_BALANCED(OpenUsbEx, 25, TAVIK_USB_ID_OUT_OF_RANGE, 0x10000, 0x5740);
    EXPECT_BALANCED(ReadLpt, 26, TAVIK_LPT_NOTHING_MOVED, kNotOpen, buffer, 1u);
    EXPECT_BALANCED(SendHexByStringW, 27, TAVIK_HELPER_UNKNOWN_PORT_TYPE, kNoPortType, 1, L"1B");
    EXPECT_BALANCED(SendHexByStringA, 28, TAVIK_HELPER_UNKNOWN_PORT_TYPE, kNoPortType, 1, "1B");
    EXPECT_BALANCED(SendStringW, 29, TAVIK_HELPER_UNKNOWN_PORT_TYPE, kNoPortType, 1, L"A", 437u);
    EXPECT_BALANCED(SendStringA, 30, TAVIK_HELPER_UNKNOWN_PORT_TYPE, kNoPortType, 1, "A");
    EXPECT_BALANCED(SendCmd_CutPaper, 31, TAVIK_HELPER_UNKNOWN_PORT_TYPE, kNoPortType, 1, 0);
    EXPECT_BALANCED(SendCmd_LineFeed, 32, TAVIK_HELPER_UNKNOWN_PORT_TYPE, kNoPortType, 1, 1);
    // The first two bytes are the same, the third is not.
    EXPECT_BALANCED_DECORATED(CompareData, 33, TAVIK_VERIFY_SAME, abc, abd, 2);
    EXPECT_BALANCED_DECORATED(Creat_host_verified_confirmation_data_packet, 34, 0, nullptr);
    EXPECT_BALANCED_DECORATED(Creat_set_password_data_packet, 35, 0, nullptr);
    EXPECT_BALANCED_DECORATED(Creat_validation_data_packet, 36, 0, nullptr, nullptr);
    EXPECT_BALANCED_DECORATED(Get_printer_verified, 37, 0);
    EXPECT_BALANCED_DECORATED(OpenCOM, 38, TAVIK_COM_OPEN_FAILED, 99, 9600, 100);
    EXPECT_BALANCED_DECORATED(OpenUsbTO, 39, TAVIK_USB_NO_PRINTER, 100);
    EXPECT_BALANCED_DECORATED(Set_printer_verified, 40, 1, 0);
    EXPECT_BALANCED_DECORATED(printer_verified_initial, 41, TAVIK_VERIFY_PASSWORD_REJECTED,
                              nullptr, 0);

    closesocket(refusing);
    WSACleanup();
    return finishChecks();
}
