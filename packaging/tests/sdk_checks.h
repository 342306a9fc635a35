/*
 * Checks for the programs built against the SDK alone, in C and in C++, with
 * mingw-w64 and with Microsoft's toolchain.  They use nothing but kernel32:
 * a program linked by Microsoft's linker without Microsoft's C runtime has
 * no printf, no main and no exit.  One line per check on standard output
 * ("ok ..." or "FAIL ..."), "ALL OK" at the end when none failed, and the
 * number of failures as the exit status.
 *
 * A program defines sdk_checks(); its entry point is main (mingw-w64, with
 * its runtime) or sdk_start (Microsoft's linker: /entry:sdk_start).
 */
#ifndef SDK_CHECKS_H
#define SDK_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* void (*)(void) is the function pointer type that any other casts to. */
typedef void (*AnyFn)(void);

/* The few kernel32 calls the checks need, declared as Windows has them. */
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *data, unsigned long length,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) void *__stdcall GetModuleHandleA(const char *name);
__declspec(dllimport) AnyFn __stdcall GetProcAddress(void *module, const char *name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static int sdkFailures;

static void say(const char *text) {
    unsigned long length = 0, written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

static void sayNumber(long value) {
    char digits[24];
    int at = (int)sizeof digits - 1;
    unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[--at] = '-';
    say(digits + at);
}

static void expectEq(long got, long want, const char *what) {
    if (got == want) {
        say("ok ");
        say(what);
        say("\n");
        return;
    }
    say("FAIL ");
    say(what);
    say(": got ");
    sayNumber(got);
    say(", want ");
    sayNumber(want);
    say("\n");
    ++sdkFailures;
}

/*
 * The function a caller reached through its import is the DLL's export of
 * that ordinal: the import bound to the right export, whatever name it was
 * imported by.
 */
static void expectExport(AnyFn reached, int ordinal, const char *what) {
    void *dll = GetModuleHandleA("Tavik.dll");
    AnyFn exported = dll ? GetProcAddress(dll, (const char *)(size_t)ordinal) : 0;
    if (reached != 0 && reached == exported) {
        say("ok ");
        say(what);
        say(" is export ");
        sayNumber(ordinal);
        say("\n");
        return;
    }
    say("FAIL ");
    say(what);
    say(" is not export ");
    sayNumber(ordinal);
    say("\n");
    ++sdkFailures;
}

static int sdkFinish(void) {
    if (sdkFailures == 0) say("ALL OK\n");
    return sdkFailures;
}

static int sdk_checks(void);

#ifdef _MSC_VER
void sdk_start(void) { ExitProcess((unsigned int)sdk_checks()); }
#else
int main(void) { return sdk_checks(); }
#endif

#ifdef __cplusplus
}
#endif

#endif /* SDK_CHECKS_H */
