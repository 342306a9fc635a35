/*
 * Computes the checksum bit by bit without a table, lowest bit first, folding in 0x8C whenever a
 * set bit shifts out.
 */
#include "core/crc8.h"

namespace tavik {

unsigned char crc8(const unsigned char* data, unsigned short length) {
    unsigned char crc = 0;
    for (unsigned short i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<unsigned char>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
    }
    return crc;
}

}  // namespace tavik
