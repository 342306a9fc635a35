// The logo bitmap and the icon are complete files in the formats the
// resource compiler embeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "art.h"

namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
unsigned Le16(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// The pixel (x, y) counted from the top, read back from the file's rows.
bool FileSaysBlack(const std::vector<std::uint8_t>& bmp, int x, int y) {
  const size_t stride = 40;  // 308 bits padded to 32-bit words
  const size_t row = Le32(bmp, 10) + (quorrel_art::kLogoHeight - 1 - y) * stride;
  const unsigned bit = (bmp[row + x / 8] >> (7 - x % 8)) & 1;
  return bit == 0;  // palette index 0 is black
}

TEST(Logo, IsA308By87MonochromeBitmapWithBlackTextOnWhite) {
  const auto bmp = quorrel_art::MakeLogoBmp();
  ASSERT_GE(bmp.size(), 62u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size());
  EXPECT_EQ(Le32(bmp, 18), 308u);
  EXPECT_EQ(Le32(bmp, 22), 87u);
  EXPECT_EQ(Le16(bmp, 28), 1u);       // bits per pixel
  EXPECT_EQ(Le32(bmp, 30), 0u);       // not compressed
  EXPECT_EQ(Le32(bmp, 54), 0x000000u);  // palette: black, white
  EXPECT_EQ(Le32(bmp, 58), 0xFFFFFFu);
  EXPECT_EQ(bmp.size(), 62u + 40u * 87u);

  int black = 0;
  for (int y = 0; y < quorrel_art::kLogoHeight; ++y)
    for (int x = 0; x < quorrel_art::kLogoWidth; ++x) {
      const bool b = FileSaysBlack(bmp, x, y);
      ASSERT_EQ(b, quorrel_art::LogoPixelIsBlack(x, y)) << x << "," << y;
      black += b;
    }
  // Mostly white paper with a visible line of text, and a white margin.
  EXPECT_GT(black, 1000);
  EXPECT_LT(black, 308 * 87 / 4);
  for (int x = 0; x < quorrel_art::kLogoWidth; ++x) {
    EXPECT_FALSE(FileSaysBlack(bmp, x, 0));
    EXPECT_FALSE(FileSaysBlack(bmp, x, quorrel_art::kLogoHeight - 1));
  }
}

TEST(Icon, IsOne32By32ImageOfFullColour) {
  const auto ico = quorrel_art::MakeIcon();
  ASSERT_GE(ico.size(), 22u + 40u);
  EXPECT_EQ(Le16(ico, 0), 0u);
  EXPECT_EQ(Le16(ico, 2), 1u);  // icon
  EXPECT_EQ(Le16(ico, 4), 1u);  // one image
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[7], 32);
  EXPECT_EQ(Le16(ico, 12), 32u);
  const std::uint32_t bytes = Le32(ico, 14), offset = Le32(ico, 18);
  EXPECT_EQ(offset + bytes, ico.size());
  EXPECT_EQ(Le32(ico, offset + 4), 32u);
  EXPECT_EQ(Le32(ico, offset + 8), 64u);  // colour and mask halves
}

}  // namespace
