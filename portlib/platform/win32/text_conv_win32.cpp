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

std::string narrowTextWhole(const tavik_wchar* text, unsigned int codePage, bool* ok) {
    if (ok) *ok = false;
    if (text == nullptr) return std::string();
    // Ask for the size first, then convert into a zeroed buffer one longer.
    const int n = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(n) + 1, '\0');
    if (WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), n, nullptr, nullptr) <= 0)
        return std::string();
    if (ok) *ok = true;
    return std::string(buffer.data());
}

}  // namespace tavik::platform
