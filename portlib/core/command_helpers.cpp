// Command helpers.  (Placeholder until the helpers are built: nothing is sent.)
#include "tavik.h"

extern "C" {
int TAVIK_CALL SendStringA(int, int, const char*) { return -3; }
int TAVIK_CALL SendStringW(int, int, const tavik_wchar*, unsigned int) { return -3; }
int TAVIK_CALL SendHexByStringA(int, int, const char*) { return -3; }
int TAVIK_CALL SendHexByStringW(int, int, const tavik_wchar*) { return -3; }
int TAVIK_CALL SendCmd_CutPaper(int, int, int) { return -3; }
int TAVIK_CALL SendCmd_LineFeed(int, int, int) { return -3; }
}
