/*
 * Converts command-line text strictly, each function reporting malformed input by returning false.
 * The UTF-8 decoder builds one code point at a time and splits large ones into surrogate pairs. On
 * failure it leaves the units decoded so far in the output, whereas the hexadecimal reader empties
 * its own. An empty string is valid UTF-8 here but not a valid byte list or number.
 */
#include "text.h"

namespace tavik::cli {

bool utf8ToWide(const std::string& utf8, WideText* wide) {
    wide->clear();
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        unsigned long code;
        std::size_t extra;
        if (lead < 0x80) { code = lead; extra = 0; }
        else if (lead >= 0xC2 && lead <= 0xDF) { code = lead & 0x1Fu; extra = 1; }
        else if (lead >= 0xE0 && lead <= 0xEF) { code = lead & 0x0Fu; extra = 2; }
        else if (lead >= 0xF0 && lead <= 0xF4) { code = lead & 0x07u; extra = 3; }
        else return false;
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // text is refused before any read past it.
        if (i + extra >= utf8.size() && extra > 0) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        if (code >= 0x10000) {
            // For U+1F600 the remainder is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its
            // lower ten, 0x200, give 0xDE00.
            code -= 0x10000;
            wide->push_back(static_cast<tavik_wchar>(0xD800 + (code >> 10)));
            wide->push_back(static_cast<tavik_wchar>(0xDC00 + (code & 0x3FF)));
        } else {
            wide->push_back(static_cast<tavik_wchar>(code));
        }
        i += extra + 1;
    }
    return true;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexSeparator(char c) { return c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

bool hexTextBytes(const std::string& text, std::string* bytes) {
    bytes->clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (isHexSeparator(text[i])) {
            ++i;
            continue;
        }
        int value = hexDigit(text[i++]);
        if (i < text.size() && !isHexSeparator(text[i])) {
            const int low = hexDigit(text[i]);
            // A bad digit in either place must yield -1 as a whole, since the arithmetic could
            // otherwise hide it.
            value = value < 0 || low < 0 ? -1 : value * 16 + low;
        }
        if (value < 0) {
            bytes->clear();
            return false;
        }
        ++i;
        bytes->push_back(static_cast<char>(value));
    }
    return !bytes->empty();
}

bool parseNumber(const std::string& text, long low, long high, long* value) {
    // Nine digits reach at most 999999999, which fits a 32-bit long, so the accumulation cannot
    // overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high) return false;
    *value = number;
    return true;
}

}  // namespace tavik::cli
