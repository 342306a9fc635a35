// 16-bit to 8-bit text with WideCharToMultiByte.
#include "platform/text_conv.h"

#include <windows.h>

#include <vector>

namespace tavik::platform {

std::string narrowText(const tavik_wchar* text, unsigned int codePage, bool* ok) {
    if (ok) *ok = false;
    if (text == nullptr) return std::string();
    // Two bytes per 16-bit character, terminator included, is enough for
    // every code page the library is used with (double-byte at most).
    const size_t units = wcslen(text) + 1;
    std::vector<char> buffer(units * 2);
    const int n = WideCharToMultiByte(codePage, 0, text, -1, buffer.data(),
                                      static_cast<int>(buffer.size()), nullptr, nullptr);
    if (n <= 0) return std::string();
    if (ok) *ok = true;
    return std::string(buffer.data(), static_cast<size_t>(n - 1));
}

}  // namespace tavik::platform
