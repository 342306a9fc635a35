// Command helpers: text, hexadecimal byte strings, a paper cut and line feeds,
// each handed in one piece to the write operation of the port type named.
//
// No C++ exception leaves a helper: those that take memory end in a
// catch-all that gives their no-memory code (-1 for the text helpers, -4 for
// the line feeds).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "commands/write_dispatch.h"
#include "core/hex_text.h"
#include "core/result_codes.h"
#include "platform/text_conv.h"
#include "tavik.h"

namespace tavik {

namespace {

// ESC/POS GS V m: select cut mode and cut paper.
constexpr unsigned char cmdCutPaper[2] = {0x1D, 0x56};
constexpr char kLineFeed = 0x0A;
// Line counts up to this are sent as given; larger ones as kLongFeedRun.
constexpr int kMaxLineFeeds = 100;
constexpr int kLongFeedRun = 99;

int sendHexText(int portType, int port, const char* text) {
    if (text == nullptr) return helpers::kHexNoBytes;
    const std::size_t length = std::strlen(text);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length + 1]);
    if (!bytes) return helpers::kHexNoMemory;
    const std::size_t count = parseHexText(text, length, bytes.get());
    if (count == 0) return helpers::kHexNoBytes;
    return dispatchWrite(portType, port, reinterpret_cast<const char*>(bytes.get()), count);
}

}  // namespace

}  // namespace tavik

extern "C" {

int TAVIK_CALL SendStringA(int portType, int port, const char* text) {
    if (text == nullptr) return tavik::helpers::kNullText;
    return tavik::dispatchWrite(portType, port, text, std::strlen(text));
}

int TAVIK_CALL SendStringW(int portType, int port, const tavik_wchar* text, unsigned int codePage) try {
    if (text == nullptr) return tavik::helpers::kNullText;
    // A failed conversion (an unknown code page) sends 0 bytes.
    bool ok = false;
    const std::string narrow = tavik::platform::narrowTextWhole(text, codePage, &ok);
    return tavik::dispatchWrite(portType, port, narrow.c_str(), std::strlen(narrow.c_str()));
} catch (...) {
    return tavik::helpers::kNoMemory;
}

int TAVIK_CALL SendHexByStringA(int portType, int port, const char* hexText) try {
    return tavik::sendHexText(portType, port, hexText);
} catch (...) {
    return tavik::helpers::kHexNoMemory;
}

int TAVIK_CALL SendHexByStringW(int portType, int port, const tavik_wchar* hexText) try {
    if (hexText == nullptr) return tavik::helpers::kHexNoBytes;
    // A failed conversion leaves no text, hence no byte.
    bool ok = false;
    const std::string narrow =
        tavik::platform::narrowText(hexText, tavik::platform::kThreadAnsiCodePage, &ok);
    return tavik::sendHexText(portType, port, narrow.c_str());
} catch (...) {
    return tavik::helpers::kHexNoMemory;
}

int TAVIK_CALL SendCmd_CutPaper(int portType, int port, int cutMode) {
    const char command[3] = {static_cast<char>(tavik::cmdCutPaper[0]),
                             static_cast<char>(tavik::cmdCutPaper[1]),
                             static_cast<char>(cutMode == 0 ? 0 : 1)};
    return tavik::dispatchWrite(portType, port, command, sizeof command);
}

int TAVIK_CALL SendCmd_LineFeed(int portType, int port, int lineCount) try {
    int count = lineCount;
    if (count < 1) count = 1;
    if (count > tavik::kMaxLineFeeds) count = tavik::kLongFeedRun;
    std::unique_ptr<char[]> feeds(new (std::nothrow) char[static_cast<std::size_t>(count)]);
    if (!feeds) return tavik::helpers::kLineFeedNoMemory;
    std::memset(feeds.get(), tavik::kLineFeed, static_cast<std::size_t>(count));
    return tavik::dispatchWrite(portType, port, feeds.get(), static_cast<std::size_t>(count));
} catch (...) {
    return tavik::helpers::kLineFeedNoMemory;
}

}  // extern "C"
