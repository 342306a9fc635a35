// The smoothing's row kernels (grey_blend.h).  Each loop is written so that
// the compiler can make vector code of it (this file is built with -O3),
// and each is built twice, for AVX2 and for the baseline, the better one
// chosen when the program starts.
#include "grey_blend.h"

#include <cstring>

namespace lumbrelapp {

ExactDivisor MakeExactDivisor(uint32_t d) {
  // With d <= 2^L and shift = 2L + 9, mul = ceil(2^shift / d) is below 2^32
  // for L <= 21, and its excess over 2^shift / d, less than 1, times any n
  // up to 255 d stays below 2^shift / d: the quotient is exact.
  int l = 0;
  while ((uint64_t(1) << l) < d) ++l;
  ExactDivisor div;
  div.shift = 2 * l + 9;
  div.mul = uint32_t(((uint64_t(1) << div.shift) + d - 1) / d);
  return div;
}

namespace {

// The across passes collect each output pixel and its neighbour first
// (loads the vector unit cannot make), kStep at a time, then make the sums.
constexpr size_t kStep = 256;

__attribute__((always_inline)) inline void blend_pairs(unsigned char *__restrict h,
                                                       const unsigned char (*__restrict ab)[2],
                                                       const int *__restrict xe, size_t m,
                                                       uint32_t xs, ExactDivisor div) {
  const uint32_t mul = div.mul;
  const int shift = div.shift;
  for (size_t i = 0; i < m; ++i) {
    const uint32_t w = xe[i] > 0 ? uint32_t(xe[i]) : 0;
    const uint32_t sum = (xs - w) * ab[i][0] + w * ab[i][1];
    h[i] = static_cast<unsigned char>((uint64_t(sum) * mul) >> shift);
  }
}

}  // namespace

__attribute__((target_clones("avx2", "default"))) void BlendAcross(
    unsigned char *__restrict h, const unsigned char *__restrict p, const int *__restrict c0,
    const int *__restrict c1, const int *__restrict xe, size_t n, uint32_t xs, ExactDivisor div) {
  unsigned char ab[kStep][2];
  for (size_t at = 0; at < n; at += kStep) {
    const size_t m = n - at < kStep ? n - at : kStep;
    for (size_t i = 0; i < m; ++i) {
      ab[i][0] = p[c0[at + i]];
      ab[i][1] = p[c1[at + i]];
    }
    blend_pairs(h + at, ab, xe + at, m, xs, div);
  }
}

__attribute__((target_clones("avx2", "default"))) void BlendAcrossRight(
    unsigned char *__restrict h, const unsigned char *__restrict p, const int *__restrict c0,
    const int *__restrict xe, size_t n, uint32_t xs, ExactDivisor div) {
  unsigned char ab[kStep][2];
  for (size_t at = 0; at < n; at += kStep) {
    const size_t m = n - at < kStep ? n - at : kStep;
    for (size_t i = 0; i < m; ++i) memcpy(ab[i], p + c0[at + i], 2);
    blend_pairs(h + at, ab, xe + at, m, xs, div);
  }
}

__attribute__((target_clones("avx2", "default"))) void BlendDown(
    unsigned char *__restrict out, const unsigned char *__restrict h0,
    const unsigned char *__restrict h1, const int *__restrict xe, size_t n, uint32_t ys, uint32_t ye,
    ExactDivisor div) {
  const uint32_t mul = div.mul;
  const int shift = div.shift;
  const uint32_t wa = ys - ye;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t sum = wa * h0[i] + ye * h1[i];
    const unsigned char q = static_cast<unsigned char>((uint64_t(sum) * mul) >> shift);
    out[i] = xe[i] < 0 ? h0[i] : q;
  }
}

}  // namespace lumbrelapp
