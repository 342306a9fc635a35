// Command helpers: text, hexadecimal byte strings, a paper cut and line feeds,
// each handed in one piece to the write operation of the port type named.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/hex_text.h"
#include "core/result_codes.h"
#include "core/write_dispatch.h"
#include "platform/text_conv.h"
#include "tavik.h"

namespace tavik {

namespace {

// ESC/POS GS V m: select cut mode and cut paper.
constexpr unsigned char cmdCutPaper[2] = {0x1D, 0x56};
constexpr char kLineFeed = 0x0A;
// Line counts above this are sent as this many line feeds.
constexpr int kMaxLineFeeds = 100;

int sendHexText(int portType, int port, const char* text) {
    if (text == nullptr) return helpers::kHexNoBytes;
    const std::size_t length = std::strlen(text);
    auto* bytes = static_cast<unsigned char*>(std::malloc(length + 1));
    if (bytes == nullptr) return helpers::kHexNoMemory;
    const std::size_t count = parseHexText(text, length, bytes);
    if (count == 0) {
        std::free(bytes);
        return helpers::kHexNoBytes;
    }
    const int result = dispatchWrite(portType, port, reinterpret_cast<const char*>(bytes), count);
    std::free(bytes);
    return result;
}

}  // namespace

}  // namespace tavik

extern "C" {

int TAVIK_CALL SendStringA(int portType, int port, const char* text) {
    if (text == nullptr) return tavik::helpers::kNullText;
    return tavik::dispatchWrite(portType, port, text, std::strlen(text));
}

int TAVIK_CALL SendStringW(int portType, int port, const tavik_wchar* text, unsigned int codePage) {
    if (text == nullptr) return tavik::helpers::kNullText;
    // A failed conversion (an unknown code page) sends 0 bytes.
    bool ok = false;
    const std::string narrow = tavik::platform::narrowTextWhole(text, codePage, &ok);
    return tavik::dispatchWrite(portType, port, narrow.c_str(), std::strlen(narrow.c_str()));
}

int TAVIK_CALL SendHexByStringA(int portType, int port, const char* hexText) {
    return tavik::sendHexText(portType, port, hexText);
}

int TAVIK_CALL SendHexByStringW(int portType, int port, const tavik_wchar* hexText) {
    if (hexText == nullptr) return tavik::helpers::kHexNoBytes;
    // A failed conversion leaves no text, hence no byte.
    bool ok = false;
    const std::string narrow =
        tavik::platform::narrowText(hexText, tavik::platform::kThreadAnsiCodePage, &ok);
    return tavik::sendHexText(portType, port, narrow.c_str());
}

int TAVIK_CALL SendCmd_CutPaper(int portType, int port, int cutMode) {
    const char command[3] = {static_cast<char>(tavik::cmdCutPaper[0]),
                             static_cast<char>(tavik::cmdCutPaper[1]),
                             static_cast<char>(cutMode == 0 ? 0 : 1)};
    return tavik::dispatchWrite(portType, port, command, sizeof command);
}

int TAVIK_CALL SendCmd_LineFeed(int portType, int port, int lineCount) {
    int count = lineCount;
    if (count < 1) count = 1;
    if (count > tavik::kMaxLineFeeds) count = tavik::kMaxLineFeeds;
    char* feeds = new (std::nothrow) char[static_cast<std::size_t>(count)];
    if (feeds == nullptr) return tavik::helpers::kLineFeedNoMemory;
    std::memset(feeds, tavik::kLineFeed, static_cast<std::size_t>(count));
    const int result = tavik::dispatchWrite(portType, port, feeds, static_cast<std::size_t>(count));
    delete[] feeds;
    return result;
}

}  // extern "C"
