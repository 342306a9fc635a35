// The filter's settings: job option text as CUPS hands it over, and one PPD
// attribute value (any bytes, so also text that makes the file no PPD at
// all).  The log is written to /dev/null so that its formatting runs too.
//
// Input: one byte choosing the attribute, the option text up to the first
// NUL, then the attribute value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "lumbrel.h"

namespace {

const char* const kAttributes[] = {"DefaultPageSize",   "DefaultDarkness",
                                   "DefaultPrintSpeed", "DefaultVertical",
                                   "DefaultHorizontal", "DefaultMediaTracking"};
int g_ppd = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_ppd = memfd_create("fuzz.ppd", 0);
    if (g_ppd < 0) abort();
    setenv("PPD", ("/proc/self/fd/" + std::to_string(g_ppd)).c_str(), 1);
    pLogFile = fopen("/dev/null", "w");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = input.find('\0');
    const std::string options = input.substr(0, cut);
    const std::string value = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    std::string ppd = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*LanguageVersion: English\n";
    ppd += "*";
    ppd += kAttributes[data[0] % 6];
    ppd += ": " + value + "\n";
    if (ftruncate(g_ppd, 0) != 0 || pwrite(g_ppd, ppd.data(), ppd.size(), 0) != static_cast<ssize_t>(ppd.size()))
        abort();

    cups_option_t* parsed = nullptr;
    const int count = cupsParseOptions(options.c_str(), 0, &parsed);
    LabelDoc doc{};
    char arg0[] = "lumbrel";
    char* argv[] = {arg0, nullptr};
    set_pstops_options(&doc, argv, count, parsed);
    cupsFreeOptions(count, parsed);
    return 0;
}
