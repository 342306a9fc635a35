// The DLL's entry point.  Every notification is accepted and nothing is done:
// the open-port tables are built by static construction before this runs and
// torn down after process detach, without closing the handles they hold.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
