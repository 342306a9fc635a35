// The filter's whole page loop on arbitrary raster bytes: headers with any
// field values, streams cut anywhere, many pages.  The TSPL output and the
// status lines go to /dev/null (run with -close_fd_mask=3).
//
// A header may ask for a page far larger than memory.  Allocations above
// 64 MiB fail here (the allocator returns null), so such pages take the
// filter's "cannot allocate" path instead of exhausting the machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

#include "lumbrel.h"

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

namespace {
int g_input = -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_input = memfd_create("fuzz.ras", 0);
    if (g_input < 0) abort();
    if (!freopen("/dev/null", "w", stdout)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(g_input, 0) != 0) abort();
    if (size && pwrite(g_input, data, size, 0) != static_cast<ssize_t>(size)) abort();
    if (lseek(g_input, 0, SEEK_SET) != 0) abort();

    // The filter reads through its own descriptor, as from standard input.
    const int fd = dup(g_input);
    if (fd < 0) abort();
    cups_file_t* file = cupsFileOpenFd(fd, "r");
    if (!file) abort();
    // Every way of dithering and sending a page, chosen by the input's size.
    LabelDoc doc{60, 40, 4, 7, 0, 0, 0, kModeTear, 0, 120, 0, kDitherNone, kTransferFull};
    doc.dither = static_cast<int16_t>(size % 3);
    doc.transfer = static_cast<int16_t>(size / 3 % 2);
    print_bitmap(&doc, file);
    cupsFileClose(file);
    return 0;
}
