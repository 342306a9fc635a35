/*
 * Checks for the small Windows programs that exercise Tavik.dll under wine64:
 * one line per check on standard output ("ok ..." or "FAIL ..."), a count of
 * failures for the exit status, "ALL OK" at the end when none failed, and
 * export lookup by name and by ordinal.
 */
#ifndef TAVIK_WINE_CHECKS_H
#define TAVIK_WINE_CHECKS_H

#include <windows.h>
#include <limits.h>
#include <stdio.h>

static int failures;

static inline void check(int ok, const char *what, long got, long want) {
    if (ok) {
        printf("ok %s\n", what);
    } else {
        printf("FAIL %s: got %ld, want %ld\n", what, got, want);
        ++failures;
    }
    fflush(stdout);
}

#define EXPECT_EQ(got, want, what)                     \
    do {                                               \
        long g_ = (long)(got), w_ = (long)(want);      \
        check(g_ == w_, what, g_, w_);                 \
    } while (0)

/* A condition that holds; `got` is the value shown when it does not. */
#define EXPECT_TRUE(cond, what, got) check((cond) != 0, what, (long)(got), 1)

/* low <= got < high; meant for measured waits, with a wide margin. */
static inline void expectWithin(long got, long low, long high, const char *what) {
    if (got >= low && got < high) {
        printf("ok %s\n", what);
    } else {
        printf("FAIL %s: got %ld, want at least %ld and less than %ld\n", what, got, low, high);
        ++failures;
    }
    fflush(stdout);
}

#define EXPECT_WITHIN(got, low, high, what) expectWithin((long)(got), low, high, what)

/* void (*)(void) is the generic function pointer that casts to any other. */
typedef void (*AnyFn)(void);

/* The export of that name, checked to be the one of that ordinal too. */
static inline AnyFn resolve(HMODULE dll, const char *name, int ordinal) {
    FARPROC byName = GetProcAddress(dll, name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    char what[160];
    snprintf(what, sizeof what, "%s found by name and as ordinal %d", name, ordinal);
    check(byName != NULL && byName == byOrdinal, what, (long)(byName != NULL), 1);
    return (AnyFn)byName;
}

/* The DLL named by the first argument (Tavik.dll when there is none), its
 * loading counted as a check; NULL when it does not load. */
static inline HMODULE loadTavik(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "Tavik.dll";
    HMODULE dll = LoadLibraryA(path);
    char what[300];
    snprintf(what, sizeof what, "%s loads", path);
    check(dll != NULL, what, dll != NULL ? 0 : (long)GetLastError(), 0);
    return dll;
}

/* Says "ALL OK" when no check failed; the result is the exit status. */
static inline int finishChecks(void) {
    if (failures == 0) printf("ALL OK\n");
    fflush(stdout);
    return failures;
}

#endif
