// 16-bit to 8-bit text with iconv.  Windows code-page identifiers are mapped
// to iconv encodings; the thread's ANSI code page (and the system's, 0) is the
// character set of the calling thread's locale.  Characters an encoding lacks
// are transliterated or become "?", and unpaired surrogates become the
// encoding's replacement, so only an unknown code page makes a conversion
// fail, as with the system converter on Windows.
#include "platform/text_conv.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavik::platform {

namespace {

struct CodePageName {
    unsigned int codePage;
    const char* encoding;
};

// The code pages point-of-sale text is written in.
constexpr CodePageName kEncodings[] = {
    {65001, "UTF-8"},       {65000, "UTF-7"},
    {936, "CP936"},         {54936, "GB18030"},     {20936, "EUC-CN"},
    {950, "CP950"},         {932, "CP932"},         {20932, "EUC-JP"},
    {51932, "EUC-JP"},      {949, "CP949"},         {51949, "EUC-KR"},
    {1361, "JOHAB"},        {874, "CP874"},
    {437, "CP437"},         {737, "CP737"},         {775, "CP775"},
    {850, "CP850"},         {852, "CP852"},         {855, "CP855"},
    {857, "CP857"},         {858, "CP858"},         {860, "CP860"},
    {861, "CP861"},         {862, "CP862"},         {863, "CP863"},
    {864, "CP864"},         {865, "CP865"},         {866, "CP866"},
    {869, "CP869"},
    {1250, "CP1250"},       {1251, "CP1251"},       {1252, "CP1252"},
    {1253, "CP1253"},       {1254, "CP1254"},       {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},       {1258, "CP1258"},
    {10000, "MACINTOSH"},   {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {20127, "ANSI_X3.4-1968"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
};

constexpr unsigned int kSystemAnsiCodePage = 0;   // CP_ACP

// The iconv encoding of a code page, or nullptr for an unknown one.
const char* encodingOf(unsigned int codePage) {
    if (codePage == kThreadAnsiCodePage || codePage == kSystemAnsiCodePage)
        return nl_langinfo(CODESET);
    for (const auto& entry : kEncodings)
        if (entry.codePage == codePage) return entry.encoding;
    return nullptr;
}

const char* hostUtf16() {
    const char16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "UTF-16LE" : "UTF-16BE";
}

// The whole conversion; false for an unknown code page or an encoding iconv
// cannot produce.
bool convert(const tavik_wchar* text, unsigned int codePage, std::string* out) {
    const char* encoding = encodingOf(codePage);
    if (encoding == nullptr) return false;
    const std::string target = std::string(encoding) + "//TRANSLIT";
    iconv_t cd = iconv_open(target.c_str(), hostUtf16());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Closed however the conversion ends (running out of memory included).
    struct Converter {
        iconv_t cd;
        ~Converter() { iconv_close(cd); }
    } const converter{cd};
    const bool toUtf8 = std::strcmp(encoding, "UTF-8") == 0;

    std::size_t units = 0;
    while (text[units] != 0) ++units;
    char* in = const_cast<char*>(reinterpret_cast<const char*>(text));
    std::size_t inLeft = units * sizeof(tavik_wchar);

    std::string result(units * 2 + 16, '\0');
    std::size_t used = 0;
    bool flushed = false;
    while (!flushed) {
        char* outPtr = &result[used];
        std::size_t outLeft = result.size() - used;
        // With no input left, one more call writes any final shift sequence.
        const std::size_t rc = inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                                          : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        used = result.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) flushed = true;
            continue;
        }
        if (errno == E2BIG) {
            result.resize(result.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // An unpaired surrogate: replace it and go on with the next unit.
            const char* replacement = toUtf8 ? "\xEF\xBF\xBD" : "?";
            const std::size_t size = std::strlen(replacement);
            if (result.size() - used < size) result.resize(result.size() * 2);
            std::memcpy(&result[used], replacement, size);
            used += size;
            in += sizeof(tavik_wchar);
            inLeft -= sizeof(tavik_wchar);
        } else {
            return false;
        }
    }
    result.resize(used);
    *out = std::move(result);
    return true;
}

}  // namespace

std::string narrowTextWhole(const tavik_wchar* text, unsigned int codePage, bool* ok) {
    if (ok) *ok = false;
    std::string result;
    if (text == nullptr || !convert(text, codePage, &result)) return std::string();
    if (ok) *ok = true;
    return result;
}

std::string narrowText(const tavik_wchar* text, unsigned int codePage, bool* ok) {
    if (ok) *ok = false;
    std::string result;
    if (text == nullptr || !convert(text, codePage, &result)) return std::string();
    // The converted text and its terminator must fit two bytes per 16-bit
    // character, terminator included.
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    if (result.size() + 1 > (units + 1) * 2) return std::string();
    if (ok) *ok = true;
    return result;
}

}  // namespace tavik::platform
