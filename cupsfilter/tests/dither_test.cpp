// Dithering grey into the printer's bitmap form (0 = dot): the ordered
// matrix against its per-pixel reference, error diffusion by what it must
// keep (the page's greys, its state from run to run), and both by the dots a
// uniform grey prints.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lumbrel.h"

namespace {

size_t RowBytes(size_t width) { return (width + 7) / 8; }

// Dots in a bitmap in the printer's form, counting only the page's pixels.
size_t CountDots(const std::vector<unsigned char> &bits, size_t width, size_t rows) {
  size_t dots = 0;
  for (size_t y = 0; y < rows; ++y)
    for (size_t x = 0; x < width; ++x)
      dots += !(bits[y * RowBytes(width) + x / 8] & (0x80 >> (x % 8)));
  return dots;
}

// The pixels that pad each row to whole bytes are blank.
bool PaddingIsBlank(const std::vector<unsigned char> &bits, size_t width, size_t rows) {
  if (width % 8 == 0) return true;
  const unsigned char pad = static_cast<unsigned char>(0xFFu >> (width % 8));
  for (size_t y = 0; y < rows; ++y)
    if ((bits[y * RowBytes(width) + width / 8] & pad) != pad) return false;
  return true;
}

std::vector<unsigned char> Random(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any(0, 255);
  std::vector<unsigned char> v(size);
  for (auto &g : v) g = static_cast<unsigned char>(any(rng));
  return v;
}

enum class Mode { Ordered, Diffusion };

// Dithers a whole page in one call; the bitmap starts out holding other
// bits and ends in guard bytes that must stay untouched.
std::vector<unsigned char> Dither(Mode mode, const std::vector<unsigned char> &gray, size_t width,
                                  size_t rows) {
  std::vector<unsigned char> bits(RowBytes(width) * rows + 16, 0x5A);
  std::vector<int> errors(DiffusionErrorCount(width), 0);
  if (mode == Mode::Ordered) PackRowsOrderedBlank(gray.data(), width, rows, 0, bits.data());
  else PackRowsDiffusedBlank(gray.data(), width, rows, errors.data(), bits.data());
  for (size_t i = bits.size() - 16; i < bits.size(); ++i)
    EXPECT_EQ(bits[i], 0x5A) << "written after the bitmap";
  bits.resize(bits.size() - 16);
  return bits;
}

TEST(Dither, OrderedMatchesItsReferenceAtAnyWidthAndStartRow) {
  for (size_t width : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 127u, 128u, 129u, 203u, 812u, 1001u}) {
    for (size_t first : {0u, 3u, 8u, 13u}) {
      const size_t rows = 11;
      SCOPED_TRACE(std::to_string(width) + " wide from row " + std::to_string(first));
      const std::vector<unsigned char> gray = Random(width * rows, unsigned(width * 17 + first));
      std::vector<unsigned char> ref(RowBytes(width) * rows);
      PackRowsOrderedScalar(gray.data(), width, rows, first, ref.data());
      EXPECT_TRUE(PaddingIsBlank(ref, width, rows));
      const char *names[kMaxOrderedKernels];
      const size_t kernels = OrderedKernelNames(names);
      for (size_t k = 0; k <= kernels; ++k) {
        // Every kernel, then the one the page loop uses.
        SCOPED_TRACE(k < kernels ? names[k] : "PackRowsOrderedBlank");
        std::vector<unsigned char> got(ref.size() + 8, 0x5A);
        if (k < kernels) PackRowsOrderedWith(k, gray.data(), width, rows, first, got.data());
        else PackRowsOrderedBlank(gray.data(), width, rows, first, got.data());
        for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(got[i], ref[i]) << "byte " << i;
        for (size_t i = ref.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x5A) << "written after the bitmap";
      }
    }
  }
}

TEST(Dither, OrderedReferenceFollowsTheMatrixForEveryLevel) {
  // Each grey level over one 8 x 8 tile: pixel (x, y) is a dot exactly when
  // the level is below the matrix entry * 4 + 2, so every level from 0 to
  // 255 prints its own share: 64 dots at 0 and 1, none at 254 and 255.
  for (unsigned level = 0; level < 256; ++level) {
    const std::vector<unsigned char> gray(64, static_cast<unsigned char>(level));
    std::vector<unsigned char> bits(8);
    PackRowsOrderedScalar(gray.data(), 8, 8, 0, bits.data());
    size_t expected = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool dot = level < kOrderedMatrix[y][x] * 4u + 2u;
        expected += dot;
        ASSERT_EQ(!(bits[size_t(y)] & (0x80 >> x)), dot) << "level " << level << " at " << x << "," << y;
      }
    EXPECT_EQ(CountDots(bits, 8, 8), expected);
  }
}

TEST(Dither, UniformGreyPrintsItsShareOfDots) {
  // A 4 x 6 inch page of one grey: the share of dots is the share of black
  // in the grey, (255 - g) / 255, for both modes; mid-grey prints half.
  const size_t width = 812, rows = 1218;
  struct {
    unsigned grey;
    double ordered;  // exact: matrix entries above (g - 2) / 4, of 64
  } cases[] = {{0, 1.0}, {32, 56.0 / 64}, {128, 0.5}, {160, 24.0 / 64}, {200, 14.0 / 64},
               {250, 1.0 / 64}, {255, 0.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE("grey " + std::to_string(c.grey));
    const std::vector<unsigned char> gray(width * rows, static_cast<unsigned char>(c.grey));
    const double pixels = double(width * rows);
    const std::vector<unsigned char> ordered = Dither(Mode::Ordered, gray, width, rows);
    const std::vector<unsigned char> diffused = Dither(Mode::Diffusion, gray, width, rows);
    // 812 is not a multiple of 8: the last four columns hold half a tile.
    EXPECT_NEAR(double(CountDots(ordered, width, rows)) / pixels, c.ordered, 0.003);
    EXPECT_NEAR(double(CountDots(diffused, width, rows)) / pixels, (255.0 - c.grey) / 255.0, 0.005);
    EXPECT_TRUE(PaddingIsBlank(ordered, width, rows));
    EXPECT_TRUE(PaddingIsBlank(diffused, width, rows));
  }
}

TEST(Dither, DiffusionKeepsTheGreyOfEveryRegion) {
  // A ramp from black to white across the page: every band of 32 columns
  // prints about the share of black its greys hold, where a threshold
  // prints all or nothing.
  const size_t width = 512, rows = 256;
  std::vector<unsigned char> gray(width * rows);
  for (size_t y = 0; y < rows; ++y)
    for (size_t x = 0; x < width; ++x) gray[y * width + x] = static_cast<unsigned char>(x / 2);
  const std::vector<unsigned char> bits = Dither(Mode::Diffusion, gray, width, rows);
  for (size_t band = 0; band < width / 32; ++band) {
    double black = 0, dots = 0;
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = band * 32; x < band * 32 + 32; ++x) {
        black += (255.0 - gray[y * width + x]) / 255.0;
        dots += !(bits[y * RowBytes(width) + x / 8] & (0x80 >> (x % 8)));
      }
    EXPECT_NEAR(dots / (32.0 * rows), black / (32.0 * rows), 0.03) << "columns from " << band * 32;
  }
}

TEST(Dither, RowsGivenInRunsDitherAsOnePage) {
  // The page loop hands a page over in runs of rows: the matrix must stay
  // in place and the diffused errors must carry from run to run.
  for (size_t width : {13u, 203u, 812u}) {
    const size_t rows = 100;
    const std::vector<unsigned char> gray = Random(width * rows, unsigned(width));
    for (Mode mode : {Mode::Ordered, Mode::Diffusion}) {
      SCOPED_TRACE(std::to_string(width) + (mode == Mode::Ordered ? " ordered" : " diffused"));
      const std::vector<unsigned char> whole = Dither(mode, gray, width, rows);
      std::vector<unsigned char> pieces(whole.size());
      std::vector<int> errors(DiffusionErrorCount(width), 0);
      const size_t runs[] = {1, 7, 30, 2, 60};
      for (size_t row = 0, i = 0; row < rows; row += runs[i++]) {
        const unsigned char *g = gray.data() + row * width;
        unsigned char *b = pieces.data() + row * RowBytes(width);
        if (mode == Mode::Ordered) PackRowsOrderedBlank(g, width, runs[i], row, b);
        else PackRowsDiffusedBlank(g, width, runs[i], errors.data(), b);
      }
      EXPECT_TRUE(pieces == whole);
    }
  }
}

}  // namespace
