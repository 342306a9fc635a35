// Hexadecimal text to bytes.
//
// The text is made of hexadecimal digits (either case) and three separators:
// space, carriage return and line feed, repeated and mixed freely.  A byte is
// one or two digits: a run of digits is cut into pairs from its left end, and
// an odd run ends in a one-digit byte ("123" is 12 03).  Any other character
// (a tab, a comma, an "x") makes the whole text invalid.
#ifndef TAVIK_CORE_HEX_TEXT_H
#define TAVIK_CORE_HEX_TEXT_H

#include <cstddef>

namespace tavik {

// Parses `length` characters of `text` into `out`, which must have room for
// length / 2 + 1 bytes, and returns the number of bytes.  0 means the text
// holds no byte or an invalid character (whatever was parsed before it).
std::size_t parseHexText(const char* text, std::size_t length, unsigned char* out);

}  // namespace tavik

#endif
