// 16-bit to 8-bit text.  (Placeholder: ASCII only, until code pages are mapped
// to iconv encodings.)
#include "platform/text_conv.h"

namespace tavik::platform {

std::string narrowText(const tavik_wchar* text, unsigned int, bool* ok) {
    if (ok) *ok = false;
    if (text == nullptr) return std::string();
    std::string out;
    for (; *text; ++text) {
        if (*text > 0x7F) return std::string();
        out.push_back(static_cast<char>(*text));
    }
    if (ok) *ok = true;
    return out;
}

}  // namespace tavik::platform
