// The smoothing's row kernels give exactly the integer formula's pixels:
// their division by multiplication is exact for every sum they meet, and
// the vector code agrees with the formula at every position of a row.
#include "grey_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using lumbrelapp::ExactDivisor;
using lumbrelapp::MakeExactDivisor;

uint32_t divide(uint32_t n, ExactDivisor d) { return uint32_t((uint64_t(n) * d.mul) >> d.shift); }

TEST(GreyBlend, DivisionIsExact) {
  // Every sum a kernel can make (up to 255 d) for the smaller sizes...
  for (uint32_t d = 1; d <= 700; ++d) {
    const ExactDivisor div = MakeExactDivisor(d);
    for (uint32_t n = 0; n <= 255 * d; ++n) ASSERT_EQ(divide(n, div), n / d) << n << " / " << d;
  }
  // ... and on both sides of every multiple for sizes up to the largest.
  const uint32_t sizes[] = {701, 799, 812, 1218, 4095, 4096, 4097, 65535, 99991,
                            1000003, lumbrelapp::kMaxExactDivisor - 1, lumbrelapp::kMaxExactDivisor};
  for (uint32_t d : sizes) {
    const ExactDivisor div = MakeExactDivisor(d);
    for (uint32_t q = 0; q <= 255; ++q) {
      for (uint32_t n : {q * d, q * d + d / 2, q * d + d - 1}) {
        if (n > 255 * d) continue;
        ASSERT_EQ(divide(n, div), n / d) << n << " / " << d;
      }
    }
  }
}

TEST(GreyBlend, KernelsGiveTheFormulasPixels) {
  std::mt19937 random(7);
  for (size_t n : {size_t(1), size_t(31), size_t(256), size_t(257), size_t(799), size_t(2000)}) {
    const uint32_t size = uint32_t(n + random() % 300 + 1);
    const ExactDivisor div = MakeExactDivisor(size);
    std::vector<unsigned char> p(n + 2), h0(n), h1(n), got(n);
    std::vector<int> c0(n), c1(n), xe(n);
    for (auto &v : p) v = static_cast<unsigned char>(random());
    for (size_t i = 0; i < n; ++i) {
      c0[i] = int(random() % (n + 1));
      c1[i] = c0[i] + 1;
      // Negative shares (no blending) as well as 0 and the largest.
      const uint32_t r = random() % 8;
      xe[i] = r == 0 ? -int(random() % size) - 1 : r == 1 ? 0 : r == 2 ? int(size - 1) : int(random() % size);
      h0[i] = static_cast<unsigned char>(random());
      h1[i] = static_cast<unsigned char>(random());
    }
    for (bool pairs : {false, true}) {
      if (pairs)
        lumbrelapp::BlendAcrossRight(got.data(), p.data(), c0.data(), xe.data(), n, size, div);
      else
        lumbrelapp::BlendAcross(got.data(), p.data(), c0.data(), c1.data(), xe.data(), n, size, div);
      for (size_t i = 0; i < n; ++i) {
        const unsigned a = p[size_t(c0[i])], b = p[size_t(c1[i])];
        const unsigned want = xe[i] <= 0 ? a : ((size - unsigned(xe[i])) * a + unsigned(xe[i]) * b) / size;
        ASSERT_EQ(got[i], want) << (pairs ? "across in pairs, " : "across, ") << i << " of " << n;
      }
    }
    for (uint32_t ye : {uint32_t(1), size / 2, size - 1}) {
      lumbrelapp::BlendDown(got.data(), h0.data(), h1.data(), xe.data(), n, size, ye, div);
      for (size_t i = 0; i < n; ++i) {
        const unsigned want = xe[i] < 0 ? h0[i] : ((size - ye) * h0[i] + ye * h1[i]) / size;
        ASSERT_EQ(got[i], want) << "down, " << i << " of " << n;
      }
    }
  }
}

}  // namespace
