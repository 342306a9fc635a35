// Network (TCP) port transport.  (Placeholder until the transport is built:
// every operation fails as for an unreachable printer or an unknown port.)
#include "tavik.h"

extern "C" {
int TAVIK_CALL InitNetSev(void) { return 0; }
int TAVIK_CALL CloseNetServ(void) { return 0; }
int TAVIK_CALL ConnectNetPort(unsigned int, int, int) { return -3; }
int TAVIK_CALL ConnectNetPortEx(int, int, int, int, int, int) { return -3; }
int TAVIK_CALL WriteToNetPort(int, const char*, int) { return -2; }
int TAVIK_CALL ReadFromNetPort(int, char*, int) { return -2; }
int TAVIK_CALL CloseNetPor(int) { return -2; }
int TAVIK_CALL Netportwrite(unsigned int, int, int, unsigned int, const char*) { return -3; }
}
