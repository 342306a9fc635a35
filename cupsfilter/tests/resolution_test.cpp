// The conversion at the printer's resolution: positions in dots at 203 and
// 300 dpi, and a 4 in page at 300 dpi as one BITMAP 150 bytes wide.
#include "label_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Resolution, LengthsBecomeDotsAtTheResolution) {
  // Lengths are in hundredths of a millimetre and round to the nearest dot: 800 at 203 dpi is
  // 63.94, giving 64; at 300 dpi it is 94.49, giving 94.
  const struct {
    int hundredthsOfMm, dpi, dots;
  } kCases[] = {
      {0, 203, 0},    {0, 300, 0},     {2540, 203, 203}, {2540, 300, 300},
      {800, 203, 64}, {800, 300, 94},  {100, 203, 8},    {100, 300, 12},
      {10160, 300, 1200}, {10160, 203, 812},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(LabelDots(c.hundredthsOfMm, c.dpi), c.dots) << c.hundredthsOfMm << " at " << c.dpi;
  EXPECT_EQ(LabelDots(800), 64) << "203 dpi unless told";
  EXPECT_EQ(LabelSettings().dpi, 203);
}

// The context must point to the std::string that collects the output.
bool append(void *context, const void *data, size_t size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data), size);
  return true;
}

TEST(Resolution, A4InchPageAt300DpiIsOneBitmap150BytesWide) {
  LabelSettings s;
  s.dpi = 300;
  s.widthMm = 102;
  s.heightMm = 152;
  // 4 mm at 300 dpi is 47.24 dots, hence 47 in the BITMAP line.
  s.x = LabelDots(400, s.dpi);
  PageFormat f;
  // One byte per pixel here; 1200 pixels pack into 150 bitmap bytes.
  f.bytesPerLine = 1200;
  f.height = 2;
  std::vector<unsigned char> rows(2 * 1200, 255);
  rows[0] = 0;  // one dot, top left
  LabelWriter w;
  ASSERT_TRUE(w.BeginPage(s, f));
  w.AddRows(rows.data(), 2);
  std::string out;
  ASSERT_TRUE(w.EndPage(LabelSink{append, &out}));
  char setup[256];
  const int n = FormatLabelSetup(s, setup, sizeof setup);
  ASSERT_GT(n, 0);
  const std::string head = std::string(setup, size_t(n)) + "BITMAP 47,0,150,2,1,";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << out.substr(0, head.size());
  EXPECT_EQ(out.find("SIZE 102mm,152mm\r\n"), 0u);
  // The exact size leaves no room for a second BITMAP.
  EXPECT_EQ(out.size(), head.size() + 2 * 150 + std::string("\r\nPRINT 1,1\r\n").size());
  // A clear bit is a printed dot, so the black first pixel turns 0xFF into 0x7F.
  EXPECT_EQ(static_cast<unsigned char>(out[head.size()]), 0x7F);
}

}  // namespace
