// The verification handshake with arbitrary passwords and option bytes: each
// packet is built into a buffer of exactly its documented size, and what the
// packets say is checked against the password and option given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/crc8.h"
#include "core/verification.h"
#include "tavik.h"

namespace {

const unsigned char kPrefix[9] = {0x1F, 0x1B, 0x1B, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

void check(bool ok) {
    if (!ok) abort();
}

// A buffer of exactly n bytes on the heap, so that a write past it is caught.
std::unique_ptr<char[]> exact(std::size_t n) { return std::unique_ptr<char[]>(new char[n]); }

bool acceptable(const std::string& password) {
    if (password.size() > 28) return false;
    for (unsigned char b : password)
        if (b < 0x20 || b > 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned char option = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // The password is the text up to the first NUL; what follows is used as a
    // challenge for the reply transform on its own.
    const std::size_t cut = rest.find('\0');
    const std::string password = rest.substr(0, cut);
    const std::string extra = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    // Start from a known state: a stored one-letter password with option 0.
    char seed[] = "a";
    check(printer_verified_initial(seed, 0) == 1);
    Set_printer_verified(0);

    std::vector<char> text(password.begin(), password.end());
    text.push_back('\0');
    const bool ok = acceptable(password);
    check(printer_verified_initial(text.data(), option) == (ok ? 1 : -1));
    check(Get_printer_verified() == (ok ? 0 : 1));

    // Set-password packet: 41 bytes suffice.
    auto setPacket = exact(41);
    const unsigned char setLength = Creat_set_password_data_packet(setPacket.get());
    const std::size_t stored = ok ? password.size() : 0;
    check(setLength == 13 + stored);
    const auto* s = reinterpret_cast<const unsigned char*>(setPacket.get());
    check(std::memcmp(s, kPrefix, 9) == 0 && s[9] == 1);
    check(s[10] == (ok ? option : 0) && s[11] == stored && s[12 + stored] == 0);
    if (ok) check(std::memcmp(s + 12, password.data(), stored) == 0);

    // Validation packet: 27 bytes and a 16-byte challenge suffice.
    auto validation = exact(27);
    auto challenge = exact(16);
    const unsigned char vLength = Creat_validation_data_packet(validation.get(), challenge.get());
    const auto* v = reinterpret_cast<const unsigned char*>(validation.get());
    const unsigned n = v[10];
    check(n >= 8 && n <= 16 && vLength == 11 + n && v[9] == 2);
    for (unsigned i = 0; i < n; ++i) check(v[11 + i] >= 0x21 && v[11 + i] <= 0x7E);

    // The challenge buffer now holds the expected reply; the confirmation
    // carries its check byte.
    std::vector<unsigned char> reply(v + 11, v + 11 + n);
    const std::string secret = ok ? password : std::string();
    tavik::transformChallenge(reply.data(), n, reinterpret_cast<const unsigned char*>(secret.data()),
                              secret.size());
    check(std::memcmp(reply.data(), challenge.get(), n) == 0);
    check(CompareData(reinterpret_cast<char*>(reply.data()), challenge.get(),
                      static_cast<unsigned short>(n)) == 1);

    auto confirmation = exact(14);
    check(Creat_host_verified_confirmation_data_packet(confirmation.get()) == 14);
    check(static_cast<unsigned char>(confirmation[10]) == tavik::crc8(reply.data(), static_cast<unsigned short>(n)));

    // The reply transform on any challenge length and key.
    std::vector<unsigned char> bytes(extra.begin(), extra.end());
    std::vector<unsigned char> copy = bytes;
    const unsigned char crc = tavik::transformChallenge(
        bytes.data(), bytes.size(), reinterpret_cast<const unsigned char*>(password.data()),
        password.size());
    check(crc == tavik::crc8(bytes.data(), static_cast<unsigned short>(bytes.size())));
    if (!copy.empty()) {
        const int same = CompareData(reinterpret_cast<char*>(copy.data()),
                                     reinterpret_cast<char*>(copy.data()),
                                     static_cast<unsigned short>(copy.size()));
        check(same == 1);
    }
    return 0;
}
