// The host's half of the printer verification handshake: the process-wide
// state, the constants shared with the printer's firmware, and the
// expected-reply transform.
#ifndef TAVIK_CORE_VERIFICATION_H
#define TAVIK_CORE_VERIFICATION_H

#include <cstddef>

namespace tavik {

// Bounds of the challenge and the addend of the expected reply.  A printer
// accepts the handshake only when its firmware uses the same values.
constexpr unsigned char challengeMinLength = 8;
constexpr unsigned char challengeMaxLength = 16;    // 11 + this fits in a byte
constexpr unsigned char challengeByteMin = 0x21;
constexpr unsigned char challengeByteMax = 0x7E;
constexpr unsigned char evenAddend = 0x5A;

static_assert(challengeMinLength >= 1 && challengeMinLength <= challengeMaxLength);
static_assert(11 + challengeMaxLength <= 255);
static_assert(challengeByteMin <= challengeByteMax);

constexpr std::size_t kPasswordCapacity = 28;

// Packet layout.
constexpr unsigned char kCommandPrefix[9] = {0x1F, 0x1B, 0x1B, 0x10, 0x11,
                                             0x12, 0x13, 0x14, 0x15};
constexpr unsigned char kSetPasswordPacket = 1;
constexpr unsigned char kValidationPacket = 2;
constexpr unsigned char kConfirmationPacket = 3;
constexpr unsigned char kConfirmationLength = 14;
// The set-password packet counts one byte after the password; it is sent as
// this value.
constexpr unsigned char kSetPasswordTrailer = 0x00;

// The verification state: one record for the process, zero at load.
struct _STR_VERIFY {
    unsigned char option;      // carried in the set-password packet
    unsigned char pwdLen;      // password bytes stored
    unsigned char verified;    // 1 after Set_printer_verified, 0 after a new password
    unsigned char checkByte;   // CRC-8 of the last expected reply
    unsigned char pwd[kPasswordCapacity];   // not terminated
};

// Turns the n challenge bytes into the reply a printer that knows the
// password gives, in place, and returns that reply's CRC-8.
unsigned char transformChallenge(unsigned char* challenge, std::size_t n,
                                 const unsigned char* password, std::size_t passwordLength);

}  // namespace tavik

#endif
