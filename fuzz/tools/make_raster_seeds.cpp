// Writes the seed streams of the page-loop fuzz target: small grey pages,
// uncompressed and compressed, one page and several, and one cut short.
//   make_raster_seeds <folder>
#include <cups/raster.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sample_label.h"

namespace {

// bits: bits per pixel of the stream (8 grey; 1 and 16 make rows whose byte
// count differs from the pixel count).
bool writeStream(const std::string& path, cups_mode_t mode, int pages, unsigned width,
                 unsigned height, std::size_t cutTo = 0, unsigned bits = 8) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    cups_raster_t* ras = cupsRasterOpen(fd, mode);
    for (int p = 0; p < pages; ++p) {
        cups_page_header2_t h = GrayRasterHeader(width, height, 1 + p);
        strcpy(h.MediaClass, "PwgRaster");
        h.cupsBitsPerColor = h.cupsBitsPerPixel = bits;
        h.cupsBytesPerLine = (width * bits + 7) / 8;
        cupsRasterWriteHeader2(ras, &h);
        std::vector<unsigned char> row(h.cupsBytesPerLine);
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < row.size(); ++x)
                row[x] = static_cast<unsigned char>((x + y + p) % 3 == 0 ? 20 : 230);
            cupsRasterWritePixels(ras, row.data(), h.cupsBytesPerLine);
        }
    }
    cupsRasterClose(ras);
    if (cutTo && ftruncate(fd, static_cast<off_t>(cutTo)) != 0) return false;
    close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_raster_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = writeStream(dir + "/one-page-raw", CUPS_RASTER_WRITE, 1, 16, 4) &&
                    writeStream(dir + "/three-pages-compressed", CUPS_RASTER_WRITE_COMPRESSED, 3, 24, 6) &&
                    writeStream(dir + "/two-pages-raw-odd-width", CUPS_RASTER_WRITE, 2, 13, 3) &&
                    writeStream(dir + "/cut-inside-row", CUPS_RASTER_WRITE, 1, 32, 8, 4 + 1796 + 70) &&
                    writeStream(dir + "/cut-inside-header", CUPS_RASTER_WRITE, 2, 8, 2, 4 + 1796 + 16 + 900) &&
                    writeStream(dir + "/one-bit-pixels", CUPS_RASTER_WRITE_COMPRESSED, 2, 21, 5, 0, 1) &&
                    writeStream(dir + "/sixteen-bit-pixels", CUPS_RASTER_WRITE, 1, 6, 3, 0, 16);
    return ok ? 0 : 1;
}
