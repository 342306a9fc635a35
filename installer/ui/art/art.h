// The program's pictures, drawn by code so that the build needs no binary
// files: the logo printed on the test page (a 308 x 87 monochrome bitmap with
// the words "POS Printer" in black on white) and the window icon.
#ifndef QUORREL_UI_ART_H
#define QUORREL_UI_ART_H

#include <cstdint>
#include <vector>

namespace quorrel_art {

constexpr int kLogoWidth = 308;
constexpr int kLogoHeight = 87;

// A complete .bmp file: 1 bit per pixel, palette index 0 black, 1 white,
// rows bottom-up as the format stores them.
std::vector<std::uint8_t> MakeLogoBmp();

// A complete .ico file with one 32 x 32 image of 32 bits per pixel.
std::vector<std::uint8_t> MakeIcon();

// True when the logo pixel at (x, y), counted from the top-left, is black.
bool LogoPixelIsBlack(int x, int y);

}  // namespace quorrel_art

#endif
