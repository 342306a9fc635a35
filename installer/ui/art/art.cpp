/*
 * Draws two pictures in memory and returns each as the bytes of a whole file. The logo is one line
 * of text in a small dot font: LogoPixelIsBlack maps a pixel back to a glyph dot, and MakeLogoBmp
 * asks it about every pixel. The icon is a stack of overlapping rectangles. Both builders append
 * headers and pixels front to back to a growing vector, so the sizes and offsets computed first
 * must match what is appended later.
 */
#include "art.h"

#include <cstring>

namespace quorrel_art {
namespace {

// 5 x 7 glyphs of the characters the logo needs; '#' is ink.
struct Glyph {
  char ch;
  const char* rows[7];
};

const Glyph kGlyphs[] = {
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'i', {"..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###."}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'t', {".#...", ".#...", "###..", ".#...", ".#...", ".#..#", "..##."}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

const char kLogoText[] = "POS Printer";
constexpr int kScaleX = 4;  // each glyph dot becomes 4 x 6 pixels
constexpr int kScaleY = 6;
constexpr int kAdvance = 6 * kScaleX;  // 5 dots and one dot of spacing
// Eleven characters less the gap after the last one: 11 * 24 - 4 = 260. The - 1 drops the
// terminating null that sizeof counts.
constexpr int kTextWidth = (sizeof kLogoText - 1) * kAdvance - kScaleX;
constexpr int kTextHeight = 7 * kScaleY;
constexpr int kLeft = (kLogoWidth - kTextWidth) / 2;
// (87 - 42) / 2 rounds down to 22, which leaves 23 rows below the text.
constexpr int kTop = (kLogoHeight - kTextHeight) / 2;

// Null for a character without a glyph; LogoPixelIsBlack then leaves its cell white.
const Glyph* FindGlyph(char c) {
  for (const Glyph& g : kGlyphs)
    if (g.ch == c) return &g;
  return nullptr;
}

// Low byte first, whatever the byte order of the machine.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
}

// BITMAPINFOHEADER without compression.
void PutInfoHeader(std::vector<std::uint8_t>& out, int width, int height,
                   int bits, std::uint32_t imageSize, std::uint32_t colours) {
  Put32(out, 40);
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<unsigned>(bits));
  Put32(out, 0);
  Put32(out, imageSize);
  // The unit is pixels per metre: 72 / 0.0254 = 2834.6.
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, colours);
  Put32(out, 0);
}

}  // namespace

bool LogoPixelIsBlack(int x, int y) {
  // These tests must precede the divisions, which round towards zero: x = 23 would otherwise land
  // in cell 0, column 0. The right edge is caught by the cell test below.
  if (x < kLeft || y < kTop || y >= kTop + kTextHeight) return false;
  const int cell = (x - kLeft) / kAdvance;
  if (cell >= static_cast<int>(sizeof kLogoText - 1)) return false;
  const int col = ((x - kLeft) % kAdvance) / kScaleX;
  if (col >= 5) return false;
  const int row = (y - kTop) / kScaleY;
  const Glyph* g = FindGlyph(kLogoText[cell]);
  return g != nullptr && g->rows[row][col] == '#';
}

std::vector<std::uint8_t> MakeLogoBmp() {
  // Rows are padded to whole 32-bit words: 308 pixels need 10 words, so 40 bytes.
  const int stride = ((kLogoWidth + 31) / 32) * 4;
  const std::uint32_t imageSize = static_cast<std::uint32_t>(stride) * kLogoHeight;
  const std::uint32_t offset = 14 + 40 + 2 * 4;
  std::vector<std::uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + imageSize);
  Put32(out, 0);
  Put32(out, offset);
  PutInfoHeader(out, kLogoWidth, kLogoHeight, 1, imageSize, 2);
  Put32(out, 0x00000000);  // index 0: black
  Put32(out, 0x00FFFFFF);  // index 1: white
  for (int y = kLogoHeight - 1; y >= 0; --y) {
    // All bits start as index 0, black; white pixels are then set, the leftmost in the highest
    // bit.
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < kLogoWidth; ++x)
      if (!LogoPixelIsBlack(x, y)) row[x / 8] |= 0x80 >> (x % 8);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::vector<std::uint8_t> MakeIcon() {
  constexpr int kSize = 32;
  std::vector<std::uint8_t> out;
  // ICONDIR and one ICONDIRENTRY
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  const std::uint32_t pixels = kSize * kSize * 4;
  const std::uint32_t mask = kSize * 4;  // 32 bits a row, already aligned
  // 40 + 4096 + 128 = 4264 bytes, the image without the directory in front of it.
  const std::uint32_t bytes = 40 + pixels + mask;
  out.push_back(kSize);
  out.push_back(kSize);
  out.push_back(0);
  out.push_back(0);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, bytes);
  Put32(out, 6 + 16);
  // An icon's header gives twice the height, because the colour rows and the mask rows are counted
  // together.
  PutInfoHeader(out, kSize, 2 * kSize, 32, pixels + mask, 0);
  // A blue tile (the banner colour) with a printer: grey body, white paper.
  for (int y = kSize - 1; y >= 0; --y) {
    for (int x = 0; x < kSize; ++x) {
      std::uint8_t r = 0, g = 100, b = 160, a = 255;
      const bool paper = x >= 10 && x < 22 && y >= 4 && y < 14;
      const bool body = x >= 5 && x < 27 && y >= 12 && y < 24;
      const bool slot = x >= 9 && x < 23 && y >= 20 && y < 22;
      const bool receipt = x >= 10 && x < 22 && y >= 21 && y < 29;
      // Later lines paint over earlier ones: the slot covers the top row of the receipt, so the
      // paper seems to come out of it.
      if (body) r = g = b = 200;
      if (paper || receipt) r = g = b = 255;
      if (slot) r = g = b = 40;
      if ((receipt && (y == 24 || y == 26) && x >= 12 && x < 20)) r = g = b = 0;
      out.push_back(b);
      out.push_back(g);
      out.push_back(r);
      out.push_back(a);
    }
  }
  out.insert(out.end(), mask, 0);  // opaque everywhere
  return out;
}

}  // namespace quorrel_art
