// The row kernels of an image's smoothing (image_filter.cpp): a file row
// blended with its neighbour across, and two such rows blended down, each
// output pixel floor(weighted sum / size) exactly as the integer formula
// gives it.  Built for the machine's widest vectors where it has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumbrelapp {

// n / d for every n up to 255 d, as (n * mul) >> shift with 32-bit mul,
// exact for d up to kMaxExactDivisor.
struct ExactDivisor {
  uint32_t mul = 1;
  int shift = 0;
};
constexpr uint32_t kMaxExactDivisor = uint32_t(1) << 21;
ExactDivisor MakeExactDivisor(uint32_t d);

// h[i] = p[c0[i]] where xe[i] <= 0, else
// ((xs - xe[i]) * p[c0[i]] + xe[i] * p[c1[i]]) / xs.
void BlendAcross(unsigned char *h, const unsigned char *p, const int *c0, const int *c1,
                 const int *xe, size_t n, uint32_t xs, ExactDivisor div);

// BlendAcross where c1[i] is c0[i] + 1 for every i: p holds one byte more
// than its pixels (the last one again), so that each pixel and its
// neighbour are read at once.
void BlendAcrossRight(unsigned char *h, const unsigned char *p, const int *c0, const int *xe,
                      size_t n, uint32_t xs, ExactDivisor div);

// out[i] = h0[i] where xe[i] < 0, else ((ys - ye) * h0[i] + ye * h1[i]) / ys.
void BlendDown(unsigned char *out, const unsigned char *h0, const unsigned char *h1, const int *xe,
               size_t n, uint32_t ys, uint32_t ye, ExactDivisor div);

}  // namespace lumbrelapp
