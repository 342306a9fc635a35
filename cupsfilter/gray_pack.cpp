// Packing grey pixels into a 1-bit bitmap: a pixel of 160 or less is a dot.
// The reference loop works pixel by pixel; the other kernels work on whole
// words: 64-bit integers anywhere, SSE2 and AVX2 vectors on x86 processors
// that have them.  The choice among them is made here and nowhere else.
#include "lumbrel.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define LUMBREL_PACK_X86 1
#else
#define LUMBREL_PACK_X86 0
#endif

namespace {

constexpr unsigned char kThreshold = 160;  // 160 prints, 161 does not

// Eight pixels in one 64-bit word: marks each byte above the threshold,
// turns the remaining bytes into 0x01 flags and gathers the flags into one
// byte with a multiply, the first pixel landing in the top bit.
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

void pack_words(const unsigned char *gray, unsigned char *bits, size_t count) {
  for (size_t i = 0; i < count; ++i) bits[i] |= pack8_word(gray + i * 8);
}

#if LUMBREL_PACK_X86
// A 64-bit dot mask holds pixel 8i + j in bit j of byte i; the printer wants
// the first pixel in the top bit, so the bits of every byte are reversed.
inline uint64_t reverse_bits_in_bytes(uint64_t m) {
  m = ((m >> 1) & 0x5555555555555555ULL) | ((m & 0x5555555555555555ULL) << 1);
  m = ((m >> 2) & 0x3333333333333333ULL) | ((m & 0x3333333333333333ULL) << 2);
  return ((m >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((m & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

inline void or_store8(unsigned char *bits, uint64_t m) {
  uint64_t out;
  memcpy(&out, bits, 8);
  out |= m;
  memcpy(bits, &out, 8);
}

// As signed bytes, v ^ 0x80 is v - 128: a dot when that is at most
// kThreshold - 128.
constexpr char kSignedLimit = static_cast<char>(kThreshold - 128 + 1);

inline uint64_t dot_mask16(const unsigned char *gray) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gray));
  const __m128i shifted = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i dots = _mm_cmpgt_epi8(_mm_set1_epi8(kSignedLimit), shifted);
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(dots)));
}

void pack_sse2(const unsigned char *gray, unsigned char *bits, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned char *g = gray + i * 8;
    const uint64_t m = dot_mask16(g) | dot_mask16(g + 16) << 16 |
                       dot_mask16(g + 32) << 32 | dot_mask16(g + 48) << 48;
    or_store8(bits + i, reverse_bits_in_bytes(m));
  }
  pack_words(gray + i * 8, bits + i, count - i);
}

__attribute__((target("avx2"))) inline uint64_t dot_mask32(const unsigned char *gray) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray));
  const __m256i shifted = _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i dots = _mm256_cmpgt_epi8(_mm256_set1_epi8(kSignedLimit), shifted);
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(dots)));
}

__attribute__((target("avx2"))) void pack_avx2(const unsigned char *gray, unsigned char *bits,
                                               size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned char *g = gray + i * 8;
    or_store8(bits + i, reverse_bits_in_bytes(dot_mask32(g) | dot_mask32(g + 32) << 32));
  }
  pack_words(gray + i * 8, bits + i, count - i);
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

size_t Gray2BytesKernels(Gray2BytesKernel *list) {
  size_t n = 0;
  list[n++] = {"scalar", Gray2BytesScalar};
  list[n++] = {"words", pack_words};
#if LUMBREL_PACK_X86
  list[n++] = {"sse2", pack_sse2};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) list[n++] = {"avx2", pack_avx2};
#endif
  return n;
}

void Gray2BytesFast(const unsigned char *gray, unsigned char *bits,
                    size_t count) {
  Gray2BytesKernel list[kMaxGray2BytesKernels];
  const size_t n = Gray2BytesKernels(list);
  list[n - 1].fn(gray, bits, count);
}
