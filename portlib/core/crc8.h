// The 1-Wire CRC-8 of the verification handshake: reflected polynomial 0x8C,
// initial value 0, no final XOR.  The CRC of "123456789" is 0xA1; of no
// bytes, 0.
#ifndef TAVIK_CORE_CRC8_H
#define TAVIK_CORE_CRC8_H

namespace tavik {

unsigned char crc8(const unsigned char* data, unsigned short length);

}  // namespace tavik

#endif
