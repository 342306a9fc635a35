// Throughput of SendHexByStringA on a 1 MiB hexadecimal text, written to a
// transport that discards the bytes: text parsed per second.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/write_dispatch.h"
#include "tavik.h"

namespace {

int TAVIK_CALL discardUsb(int, const char*, unsigned int length) { return static_cast<int>(length); }
int TAVIK_CALL discardCom(unsigned short, const char*, unsigned int length) { return static_cast<int>(length); }
int TAVIK_CALL discardNet(int, const char*, int length) { return length; }
int TAVIK_CALL discardLpt(int, const char*, unsigned int length) { return static_cast<int>(length); }

// "1B 40 0A ..." with a CR LF every 16 bytes: 1 MiB of text.
std::string hexText(bool separators) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(1u << 20);
    unsigned int i = 0;
    // A step adds at most four characters, two digits and CR LF, so the text stays within the
    // reserved 1 MiB.
    while (text.size() + 4 < (1u << 20)) {
        // The byte is i * 7 modulo 256, high digit first: i = 3 gives 21, written "15".
        text += digits[(i * 7 >> 4) & 15];
        text += digits[(i * 7) & 15];
        if (separators) text += (++i % 16 == 0) ? "\r\n" : " ";
        else ++i;
    }
    return text;
}

void SendHexText(benchmark::State& state) {
    const std::string text = hexText(state.range(0) != 0);
    const tavik::WriteTable saved =
        tavik::setWriteTable({&discardUsb, &discardCom, &discardNet, &discardLpt});
    for (auto _ : state) {
        const int sent = SendHexByStringA(PORT_USB, 1, text.c_str());
        benchmark::DoNotOptimize(sent);
        // This ends the loop without returning, so the saved table is still put back below.
        if (sent <= 0) state.SkipWithError("the text was refused");
    }
    tavik::setWriteTable(saved);
    // Counts characters of text, not decoded bytes; without separators the same size holds about
    // 1.5 times as many pairs.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.SetLabel(state.range(0) ? "pairs with separators" : "digits only");
}

BENCHMARK(SendHexText)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
