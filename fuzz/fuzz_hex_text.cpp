// Hexadecimal text: the parser on its own against a plain reading of the
// rules, then the A and W command helpers with a writer that records what
// they would send.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands/write_dispatch.h"
#include "core/hex_text.h"
#include "tavik.h"

namespace {

std::string g_sent;
int g_writes = 0;

int TAVIK_CALL recordUsb(int, const char* data, unsigned int length) {
    g_sent.assign(data, length);
    ++g_writes;
    return static_cast<int>(length);
}
int TAVIK_CALL recordCom(unsigned short, const char* data, unsigned int length) {
    return recordUsb(0, data, length);
}
int TAVIK_CALL recordNet(int, const char* data, int length) {
    return recordUsb(0, data, static_cast<unsigned int>(length));
}
int TAVIK_CALL recordLpt(int, const char* data, unsigned int length) {
    return recordUsb(0, data, length);
}

bool isDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isSeparator(unsigned char c) { return c == ' ' || c == '\r' || c == '\n'; }
unsigned digitValue(unsigned char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Runs of digits between separators, each run cut into pairs from its left
// end; any other character makes the whole text worthless.
std::vector<unsigned char> reference(const unsigned char* text, std::size_t length) {
    std::vector<unsigned char> bytes;
    std::string run;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && isDigit(text[i])) {
            run += static_cast<char>(text[i]);
            continue;
        }
        if (i < length && !isSeparator(text[i])) return {};
        for (std::size_t k = 0; k < run.size(); k += 2) {
            unsigned v = digitValue(static_cast<unsigned char>(run[k]));
            if (k + 1 < run.size()) v = v * 16 + digitValue(static_cast<unsigned char>(run[k + 1]));
            bytes.push_back(static_cast<unsigned char>(v));
        }
        run.clear();
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavik::setWriteTable({recordUsb, recordCom, recordNet, recordLpt});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The parser writes into exactly the room it asks for.
    std::vector<unsigned char> out(size / 2 + 1);
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t count = tavik::parseHexText(text, size, out.data());
    const std::vector<unsigned char> expected = reference(data, size);
    if (count != expected.size()) abort();
    if (count && std::memcmp(out.data(), expected.data(), count) != 0) abort();

    // The helpers see the text up to its first NUL.
    const std::size_t textLength = strnlen(text, size);
    const std::string narrow(text, textLength);
    const std::vector<unsigned char> sendable =
        reference(reinterpret_cast<const unsigned char*>(narrow.data()), narrow.size());

    g_writes = 0;
    const int portType = size > 0 ? 1 + data[0] % 5 : 1;  // 5 is not a port type
    const int result = SendHexByStringA(portType, 1, narrow.c_str());
    if (sendable.empty()) {
        if (result != -2 || g_writes != 0) abort();
    } else if (portType == 5) {
        if (result != -3 || g_writes != 0) abort();
    } else {
        if (g_writes != 1 || result != static_cast<int>(sendable.size())) abort();
        if (g_sent != std::string(sendable.begin(), sendable.end())) abort();
    }

    // The 16-bit form: the input taken as UTF-16 code units, converted with
    // the thread's code page first.  Any result is allowed; nothing may
    // overrun or crash.
    std::vector<tavik_wchar> wide(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(wide.data(), data, size / 2 * 2);
    wide[size / 2] = 0;
    (void)SendHexByStringW(portType, 1, wide.data());
    return 0;
}
