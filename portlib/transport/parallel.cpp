// Parallel port transport.  (Placeholder until the transport is built: every
// operation fails as for a device that cannot be opened or an unknown port.)
#include "tavik.h"

extern "C" {
int TAVIK_CALL OpenLptA(const char*) { return -1; }
int TAVIK_CALL OpenLptW(const tavik_wchar*) { return -1; }
int TAVIK_CALL ReadLpt(int, char*, unsigned int) { return 0; }
int TAVIK_CALL WriteLpt(int, const char*, unsigned int) { return 0; }
int TAVIK_CALL CloseLpt(int) { return 0; }
int TAVIK_CALL Lptportwrite(const tavik_wchar*, unsigned int, const char*) { return -1; }
}
