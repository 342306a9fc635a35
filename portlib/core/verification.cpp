// Printer verification handshake: storing the password, the three packets,
// and the comparison of the printer's answer with the expected reply.
#include "core/verification.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/crc8.h"
#include "core/result_codes.h"
#include "tavik.h"

namespace tavik {

namespace {

// State shared by the whole handshake, without a lock: storing a password fills it, building the
// validation packet sets checkByte, and the confirmation packet sends that byte.
_STR_VERIFY g_verify{};

void reseedFromClock() {
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
}

// Both ends are included: 5 and 8 give a remainder of 0 to 3, hence 5 to 8. high must not be below
// low, as a span of zero would divide by zero.
unsigned char drawInRange(unsigned char low, unsigned char high) {
    return static_cast<unsigned char>(low + std::rand() % (high - low + 1));
}

// Returns the position just after the type byte, where the caller goes on writing the packet's own
// fields.
unsigned char* writeHeader(unsigned char* out, unsigned char packetType) {
    std::memcpy(out, kCommandPrefix, sizeof kCommandPrefix);
    out[sizeof kCommandPrefix] = packetType;
    return out + sizeof kCommandPrefix + 1;
}

// A refused password also discards the one stored before; option, verified and checkByte keep
// their values.
int rejectPassword() {
    g_verify.pwdLen = 0;
    g_verify.pwd[0] = 0;
    return verify::kPasswordRejected;
}

}  // namespace

// Rewrites the challenge in place into the expected reply and returns that reply's CRC. The
// challenge's CRC must be taken first, because it feeds both the additions and the XOR key and the
// later steps destroy the original bytes. All sums wrap at 256.
unsigned char transformChallenge(unsigned char* c, std::size_t n,
                                 const unsigned char* password, std::size_t passwordLength) {
    const unsigned char a = crc8(c, static_cast<unsigned short>(n));
    unsigned char s = evenAddend;
    for (std::size_t i = 0; i < passwordLength; ++i) s = static_cast<unsigned char>(s + password[i]);
    const unsigned char k =
        static_cast<unsigned char>(crc8(password, static_cast<unsigned short>(passwordLength)) ^ a);

    std::reverse(c, c + n);
    // With the reversal before it, 1 2 3 becomes 3 2 1 and then 3 3 3.
    for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<unsigned char>(c[i] + i);
    // Even positions get the password sum, odd ones the CRC of the original challenge.
    for (std::size_t i = 0; i < n; ++i) c[i] = static_cast<unsigned char>(c[i] + ((i % 2) ? a : s));
    for (std::size_t i = 0; i < n; ++i) c[i] ^= k;
    return crc8(c, static_cast<unsigned short>(n));
}

}  // namespace tavik


using tavik::g_verify;

extern "C" {

int TAVIK_CALL printer_verified_initial(char* password, unsigned char option) {
    // A null text and a password longer than the store are refused like a
    // password with a forbidden byte: nothing is written past the store.
    if (password == nullptr) return tavik::rejectPassword();
    const std::size_t length = std::strlen(password);
    if (length > tavik::kPasswordCapacity) return tavik::rejectPassword();
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char b = static_cast<unsigned char>(password[i]);
        if (b < 0x20 || b > 0x7F) return tavik::rejectPassword();
    }
    // Reached only after every check has passed. Clearing verified and checkByte keeps results of
    // an earlier handshake from carrying over to the new password.
    g_verify.option = option;
    g_verify.pwdLen = static_cast<unsigned char>(length);
    g_verify.verified = 0;
    g_verify.checkByte = 0;
    // The terminator is not copied, so the stored password is read by pwdLen. An empty password is
    // accepted and copies nothing.
    std::memcpy(g_verify.pwd, password, length);
    return tavik::verify::kPasswordStored;
}

unsigned char TAVIK_CALL Creat_set_password_data_packet(char* out) {
    if (out == nullptr) return 0;
    unsigned char* p = tavik::writeHeader(reinterpret_cast<unsigned char*>(out),
                                          tavik::kSetPasswordPacket);
    *p++ = g_verify.option;
    *p++ = g_verify.pwdLen;
    std::memcpy(p, g_verify.pwd, g_verify.pwdLen);
    p[g_verify.pwdLen] = tavik::kSetPasswordTrailer;
    // The 13 covers the header, option, length byte and trailer; a 4-byte password gives 17.
    return static_cast<unsigned char>(13 + g_verify.pwdLen);
}

// The challenge buffer needs room for challengeMaxLength bytes. On return it holds the expected
// reply, ready to be compared with the printer's answer, while the packet carries the challenge as
// drawn.
unsigned char TAVIK_CALL Creat_validation_data_packet(char* out, char* challenge) {
    if (out == nullptr || challenge == nullptr) return 0;
    unsigned char* c = reinterpret_cast<unsigned char*>(challenge);
    tavik::reseedFromClock();
    const unsigned char n = tavik::drawInRange(tavik::challengeMinLength, tavik::challengeMaxLength);
    for (unsigned char i = 0; i < n; ++i)
        c[i] = tavik::drawInRange(tavik::challengeByteMin, tavik::challengeByteMax);

    unsigned char* p = tavik::writeHeader(reinterpret_cast<unsigned char*>(out),
                                          tavik::kValidationPacket);
    *p++ = n;
    // Must come before the transformation, which overwrites the same buffer; otherwise the packet
    // would carry the expected reply.
    std::memcpy(p, c, n);

    g_verify.checkByte = tavik::transformChallenge(c, n, g_verify.pwd, g_verify.pwdLen);
    return static_cast<unsigned char>(11 + n);
}

// Sends the check byte of the latest validation packet, so that packet has to be built first;
// after a new password the byte is 0 until then.
unsigned char TAVIK_CALL Creat_host_verified_confirmation_data_packet(char* out) {
    if (out == nullptr) return 0;
    tavik::reseedFromClock();
    unsigned char* p = tavik::writeHeader(reinterpret_cast<unsigned char*>(out),
                                          tavik::kConfirmationPacket);
    *p++ = g_verify.checkByte;
    for (int i = 0; i < 3; ++i) *p++ = static_cast<unsigned char>(std::rand() & 0xFF);
    return tavik::kConfirmationLength;
}

// A zero length counts as equal even with null pointers, because it is tested before them.
int TAVIK_CALL CompareData(char* first, char* second, unsigned short length) {
    if (length == 0) return tavik::verify::kSame;
    if (first == nullptr || second == nullptr) return tavik::verify::kDifferent;
    for (unsigned short i = 0; i < length; ++i)
        if (first[i] != second[i]) return tavik::verify::kDifferent;
    return tavik::verify::kSame;
}

// Gives 0 until Set_printer_verified is called, and 0 again once a new password is stored.
unsigned char TAVIK_CALL Get_printer_verified(void) { return g_verify.verified; }

unsigned char TAVIK_CALL Set_printer_verified(unsigned char) {
    g_verify.verified = 1;
    return 1;
}

}  // extern "C"
