// Conversion of 16-bit text to 8-bit text in a given code page.
#ifndef TAVIK_PLATFORM_TEXT_CONV_H
#define TAVIK_PLATFORM_TEXT_CONV_H

#include <string>

#include "tavik.h"

namespace tavik::platform {

// The thread's current ANSI code page.
constexpr unsigned int kThreadAnsiCodePage = 3;   // CP_THREAD_ACP

// Converts terminated 16-bit text, terminator included, to 8-bit text in the
// code page, into a buffer of two bytes per 16-bit character (terminator
// included).  `ok` is false when the text is null or the conversion fails (an
// unknown code page, a result too long for that buffer); the result is then
// empty.  A character the code page lacks becomes its nearest equivalent or
// "?", as the system converter does without flags.  The returned string
// excludes the terminator.
std::string narrowText(const tavik_wchar* text, unsigned int codePage, bool* ok);

// The same conversion with no limit on the converted length: the converter is
// asked for the size first, so multi-byte code pages (UTF-8) convert whole.
std::string narrowTextWhole(const tavik_wchar* text, unsigned int codePage, bool* ok);

}  // namespace tavik::platform

#endif
