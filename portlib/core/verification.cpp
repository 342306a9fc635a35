// Printer verification handshake.  (Placeholder until the handshake is built.)
#include "tavik.h"

extern "C" {
int TAVIK_CALL printer_verified_initial(char*, unsigned char) { return -1; }
unsigned char TAVIK_CALL Creat_set_password_data_packet(char*) { return 0; }
unsigned char TAVIK_CALL Creat_validation_data_packet(char*, char*) { return 0; }
unsigned char TAVIK_CALL Creat_host_verified_confirmation_data_packet(char*) { return 0; }
int TAVIK_CALL CompareData(char*, char*, unsigned short) { return -1; }
unsigned char TAVIK_CALL Get_printer_verified(void) { return 0; }
unsigned char TAVIK_CALL Set_printer_verified(unsigned char) { return 1; }
}
