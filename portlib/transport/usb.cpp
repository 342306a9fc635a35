// USB printer transport.  (Placeholder until the transport is built: every
// open finds no printer and every other operation an unknown port.)
#include "tavik.h"

extern "C" {
int TAVIK_CALL OpenUsb(void) { return -1; }
int TAVIK_CALL OpenUsbTO(int) { return -1; }
int TAVIK_CALL OpenUsbEx(int, int) { return -1; }
int TAVIK_CALL ReadUsb(int, char*, unsigned int) { return 0; }
int TAVIK_CALL WriteUsb(int, const char*, unsigned int) { return -1; }
int TAVIK_CALL CloseUsb(int) { return 0; }
int TAVIK_CALL usbportwrite(const char*, const char*, unsigned int, const char*) { return -1; }
}
