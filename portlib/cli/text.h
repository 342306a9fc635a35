// Text for the port library: UTF-8 from the command line into the library's
// 16-bit text, and decimal numbers read strictly.
#ifndef TAVIK_CLI_TEXT_H
#define TAVIK_CLI_TEXT_H

#include <string>

#include "tavik.h"

namespace tavik::cli {

using WideText = std::basic_string<tavik_wchar>;

// UTF-8 into UTF-16 code units; false for text that is not UTF-8.
bool utf8ToWide(const std::string& utf8, WideText* wide);

// The bytes of the library's hexadecimal text (SendHexByStringA's rule:
// bytes of one or two digits, a longer run cut into pairs from its left,
// separated by spaces, CR or LF); false, with no bytes, for text that holds
// no byte or any other character.
bool hexTextBytes(const std::string& text, std::string* bytes);

// A decimal number from `low` to `high`, digits only; false otherwise.
bool parseNumber(const std::string& text, long low, long high, long* value);

}  // namespace tavik::cli

#endif
