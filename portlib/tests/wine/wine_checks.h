/*
 * Checks for the small Windows programs that exercise Tavik.dll under wine64:
 * one line per check on standard output ("ok ..." or "FAIL ..."), a count of
 * failures for the exit status, and export lookup by name and by ordinal.
 */
#ifndef TAVIK_WINE_CHECKS_H
#define TAVIK_WINE_CHECKS_H

#include <windows.h>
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

/* void (*)(void) is the generic function pointer that casts to any other. */
typedef void (*AnyFn)(void);

/* The export of that name, checked to be the one of that ordinal too. */
static inline AnyFn resolve(HMODULE dll, const char *name, int ordinal) {
    FARPROC byName = GetProcAddress(dll, name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    char what[80];
    snprintf(what, sizeof what, "%s found by name and as ordinal %d", name, ordinal);
    check(byName != NULL && byName == byOrdinal, what, (long)(byName != NULL), 1);
    return (AnyFn)byName;
}

#endif
