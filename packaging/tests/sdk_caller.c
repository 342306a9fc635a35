/*
 * A C program built from the SDK alone, as a point-of-sale developer builds
 * one: tavik.h and one import library (Tavik.lib with Microsoft's toolchain,
 * libTavik.dll.a with mingw-w64).  It calls all 41 exports by the names the
 * header gives them, the nine with decorated export names included, and
 * prints "ALL OK" when every result is as tavik.h promises.
 */
#include <tavik.h>

#include "sdk_checks.h"
#include "sdk_calls.h"

static int sdk_checks(void) {
    callEveryExport();
    return sdkFinish();
}
