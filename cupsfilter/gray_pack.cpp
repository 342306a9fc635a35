// Packing grey pixels into a 1-bit bitmap: a pixel of 160 or less is a dot.
// The reference loop works pixel by pixel; the fast kernel works on whole
// words (SSE2 where the compiler targets it, 64-bit integers elsewhere).
#include "lumbrel.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define LUMBREL_PACK_SSE2 1
#else
#define LUMBREL_PACK_SSE2 0
#endif

namespace {

constexpr unsigned char kThreshold = 160;  // 160 prints, 161 does not

// Eight pixels in one 64-bit word: marks each byte of 161 or more, turns the
// remaining bytes into 0x01 flags and gathers the flags into one byte with a
// multiply, the first pixel landing in the top bit.
inline unsigned char pack8_word(const unsigned char *gray) {
  uint64_t x;
  memcpy(&x, gray, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  const uint64_t high = 0x8080808080808080ULL;
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  // (b & 0x7F) + bias reaches 0x80 exactly when b & 0x7F > kThreshold - 128,
  // so with the top bit of b this marks b > kThreshold; no byte carries into
  // the next.
  static_assert(kThreshold >= 128, "the top bit of a light pixel must be set");
  const uint64_t bias = 0x0101010101010101ULL * (0x80u - (kThreshold + 1u - 0x80u));
  const uint64_t light = ((x & low7) + bias) & x & high;
  const uint64_t dots = (~light & high) >> 7;
  return static_cast<unsigned char>((dots * 0x8040201008040201ULL) >> 56);
}

#if LUMBREL_PACK_SSE2
// Sixteen pixels to a 16-bit mask, bit k set when pixel k is a dot.
inline uint64_t dot_mask16(const unsigned char *gray) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gray));
  // As signed bytes, v ^ 0x80 is v - 128: a dot when that is below 33.
  const __m128i shifted = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i dots = _mm_cmpgt_epi8(_mm_set1_epi8(kThreshold - 128 + 1), shifted);
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(dots)));
}

// 64 pixels to 8 output bytes: byte i of the mask holds pixels 8i..8i+7 with
// the first in bit 0, so the bits of every byte are reversed to put it on top.
inline uint64_t pack64(const unsigned char *gray) {
  uint64_t m = dot_mask16(gray) | dot_mask16(gray + 16) << 16 |
               dot_mask16(gray + 32) << 32 | dot_mask16(gray + 48) << 48;
  m = ((m >> 1) & 0x5555555555555555ULL) | ((m & 0x5555555555555555ULL) << 1);
  m = ((m >> 2) & 0x3333333333333333ULL) | ((m & 0x3333333333333333ULL) << 2);
  m = ((m >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((m & 0x0F0F0F0F0F0F0F0FULL) << 4);
  return m;
}
#endif

}  // namespace

void Gray2BytesScalar(const unsigned char *gray, unsigned char *bits,
                      size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < 8; ++c) {
      if (gray[i * 8 + c] <= kThreshold) bits[i] |= static_cast<unsigned char>(0x80u >> c);
    }
  }
}

void Gray2BytesFast(const unsigned char *gray, unsigned char *bits,
                    size_t count) {
  size_t i = 0;
#if LUMBREL_PACK_SSE2
  for (; i + 8 <= count; i += 8) {
    uint64_t out;
    memcpy(&out, bits + i, 8);
    out |= pack64(gray + i * 8);
    memcpy(bits + i, &out, 8);
  }
#endif
  for (; i < count; ++i) bits[i] |= pack8_word(gray + i * 8);
}
