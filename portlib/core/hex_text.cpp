/*
 * Turns hexadecimal text into bytes in one pass, looking up each character's class in a table
 * built at compile time. An invalid character ends the parse with 0, although bytes already
 * written to the output stay there.
 */
#include "core/hex_text.h"

#include <array>

namespace tavik {

namespace {

// Lies just above the digit values 0 to 15, so one byte can hold either a digit or a class.
constexpr unsigned char kSeparator = 0x10;
constexpr unsigned char kInvalid = 0xFF;

// Character class of every byte value: 0 to 15 for a digit's value,
// kSeparator or kInvalid.
constexpr std::array<unsigned char, 256> makeClasses() {
    std::array<unsigned char, 256> classes{};
    for (auto& c : classes) c = kInvalid;
    for (int c = '0'; c <= '9'; ++c) classes[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) classes[c] = static_cast<unsigned char>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) classes[c] = static_cast<unsigned char>(c - 'a' + 10);
    classes[' '] = kSeparator;
    classes['\r'] = kSeparator;
    classes['\n'] = kSeparator;
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = makeClasses();

// The cast keeps characters above 0x7F from becoming negative indexes where char is signed.
inline unsigned char classOf(char c) {
    return kClasses[static_cast<unsigned char>(c)];
}

}  // namespace

std::size_t parseHexText(const char* text, std::size_t length, unsigned char* out) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < length) {
        const unsigned char first = classOf(text[i]);
        if (first == kSeparator) {
            ++i;
            continue;
        }
        if (first == kInvalid) return 0;
        ++i;
        unsigned char value = first;
        if (i < length) {
            const unsigned char second = classOf(text[i]);
            if (second == kInvalid) return 0;
            if (second != kSeparator) value = static_cast<unsigned char>(first * 16 + second);
        }
        // Past the second digit, or past the separator or end after a
        // one-digit byte.
        ++i;
        // Each byte but the last uses up two characters, so "1 2 3", five characters long, fills
        // exactly 5 / 2 + 1 = 3 places.
        out[count++] = value;
    }
    return count;
}

}  // namespace tavik
