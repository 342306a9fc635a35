// Serial port transport.  (Placeholder until the transport is built: every
// operation fails as for a device that cannot be opened or an unknown port.)
#include "tavik.h"

extern "C" {
int TAVIK_CALL OpenCOM(int, int, int) { return -1; }
int TAVIK_CALL OpenComW(const tavik_wchar*, unsigned int, unsigned char, unsigned char,
                        unsigned char, unsigned char) { return -1; }
int TAVIK_CALL OpenComA(const char*, unsigned int) { return -1; }
int TAVIK_CALL ReadCom(unsigned short, char*, unsigned short) { return 0; }
int TAVIK_CALL WriteCom(unsigned short, const char*, unsigned int) { return 0; }
int TAVIK_CALL CloseCom(unsigned short) { return 0; }
int TAVIK_CALL comportwrite(const tavik_wchar*, unsigned int, unsigned char, unsigned char,
                            unsigned char, unsigned char, unsigned int, const char*) { return -1; }
}
