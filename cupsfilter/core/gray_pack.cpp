// Packing grey pixels into a 1-bit bitmap: a pixel of 160 or less is a dot.
// The reference loop works pixel by pixel; the other kernels work on whole
// words: 64-bit integers anywhere, SSE2 and AVX2 vectors on x86 processors
// that have them.  The choice among them is made here and nowhere else.
//
// Every kernel comes in two forms: one that sets the bits of the dots in a
// zero-filled bitmap (what Gray2Bytes promises), and one that stores the
// printer's form directly, 0 for a dot and 1 for blank, overwriting what was
// there; the page loop uses the second, so that the bitmap is written once.
#include "label_core.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define LABEL_PACK_X86 1
#else
#define LABEL_PACK_X86 0
#endif

namespace {

constexpr unsigned char kThreshold = 160;  // 160 prints, 161 does not

// How a kernel puts its result: Or sets the dot bits in the bitmap; Blank
// stores the complement (1 = blank), whatever the bitmap held.
enum class Put { Or, Blank };

template <Put P>
inline void put1(unsigned char *bits, unsigned char dots) {
  if (P == Put::Or) *bits = static_cast<unsigned char>(*bits | dots);
  else *bits = static_cast<unsigned char>(~dots);
}

template <Put P>
inline void put8(unsigned char *bits, uint64_t dots) {
  uint64_t out;
  if (P == Put::Or) {
    memcpy(&out, bits, 8);
    out |= dots;
  } else {
    out = ~dots;
  }
  memcpy(bits, &out, 8);
}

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

template <Put P>
void pack_words(const unsigned char *gray, unsigned char *bits, size_t count) {
  for (size_t i = 0; i < count; ++i) put1<P>(bits + i, pack8_word(gray + i * 8));
}

#if LABEL_PACK_X86
// A 64-bit dot mask holds pixel 8i + j in bit j of byte i; the printer wants
// the first pixel in the top bit, so the bits of every byte are reversed.
inline uint64_t reverse_bits_in_bytes(uint64_t m) {
  m = ((m >> 1) & 0x5555555555555555ULL) | ((m & 0x5555555555555555ULL) << 1);
  m = ((m >> 2) & 0x3333333333333333ULL) | ((m & 0x3333333333333333ULL) << 2);
  return ((m >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((m & 0x0F0F0F0F0F0F0F0FULL) << 4);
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

template <Put P>
inline void pack8_sse2(const unsigned char *gray, unsigned char *bits) {
  const uint64_t m = dot_mask16(gray) | dot_mask16(gray + 16) << 16 |
                     dot_mask16(gray + 32) << 32 | dot_mask16(gray + 48) << 48;
  put8<P>(bits, reverse_bits_in_bytes(m));
}

template <Put P>
void pack_sse2(const unsigned char *gray, unsigned char *bits, size_t count) {
  if (count < 8) {
    pack_words<P>(gray, bits, count);
    return;
  }
  size_t i = 0;
  for (; i + 8 <= count; i += 8) pack8_sse2<P>(gray + i * 8, bits + i);
  // The last 8 bytes once more, overlapping bytes already done: packing the
  // same pixels again gives the same bits, in either form.
  if (i < count) pack8_sse2<P>(gray + (count - 8) * 8, bits + count - 8);
}

// 32 pixels with each group of eight in reverse order, so that the byte mask
// comes out with the first pixel of a group in the group's top bit and needs
// no bit reversal afterwards.
__attribute__((target("avx2"))) inline uint32_t dot_mask32(const unsigned char *gray) {
  const __m256i reverse8 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                            7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray)), reverse8);
  // Unsigned v <= kThreshold exactly when min(v, kThreshold) == v.
  const __m256i dots = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(kThreshold))), v);
  return static_cast<uint32_t>(_mm256_movemask_epi8(dots));
}

template <Put P>
__attribute__((target("avx2"))) inline void pack16_avx2(const unsigned char *gray, unsigned char *bits) {
  put8<P>(bits, uint64_t(dot_mask32(gray)) | uint64_t(dot_mask32(gray + 32)) << 32);
  put8<P>(bits + 8, uint64_t(dot_mask32(gray + 64)) | uint64_t(dot_mask32(gray + 96)) << 32);
}

template <Put P>
__attribute__((target("avx2"))) void pack_avx2(const unsigned char *gray, unsigned char *bits,
                                               size_t count) {
  if (count < 16) {
    pack_sse2<P>(gray, bits, count);
    return;
  }
  size_t i = 0;
  for (; i + 16 <= count; i += 16) pack16_avx2<P>(gray + i * 8, bits + i);
  // The last 16 bytes once more, overlapping bytes already done: packing the
  // same pixels again gives the same bits, in either form.
  if (i < count) pack16_avx2<P>(gray + (count - 16) * 8, bits + count - 16);
}
#endif

// The fastest kernel this processor runs.
Gray2BytesKernel fastest() {
  Gray2BytesKernel list[kMaxGray2BytesKernels];
  return list[Gray2BytesKernels(list) - 1];
}

}  // namespace

void Gray2BytesScalar(const unsigned char *gray, unsigned char *bits,
                      size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (unsigned c = 0; c < 8; ++c) {
      if (gray[i * 8 + c] <= kThreshold) bits[i] |= static_cast<unsigned char>(0x80u >> c);
    }
  }
}

void Gray2BytesScalarBlank(const unsigned char *gray, unsigned char *bits,
                           size_t count) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char b = 0xFF;
    for (unsigned c = 0; c < 8; ++c) {
      if (gray[i * 8 + c] <= kThreshold) b = static_cast<unsigned char>(b & ~(0x80u >> c));
    }
    bits[i] = b;
  }
}

size_t Gray2BytesKernels(Gray2BytesKernel *list) {
  size_t n = 0;
  list[n++] = {"scalar", Gray2BytesScalar, Gray2BytesScalarBlank};
  list[n++] = {"words", pack_words<Put::Or>, pack_words<Put::Blank>};
#if LABEL_PACK_X86
  list[n++] = {"sse2", pack_sse2<Put::Or>, pack_sse2<Put::Blank>};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) list[n++] = {"avx2", pack_avx2<Put::Or>, pack_avx2<Put::Blank>};
#endif
  return n;
}

void Gray2BytesFast(const unsigned char *gray, unsigned char *bits,
                    size_t count) {
  fastest().fn(gray, bits, count);
}

void PackRowsBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                   unsigned char *bits) {
  const Gray2BytesKernel::Fn blank = fastest().blank;
  const size_t whole = bytesPerLine / 8, rest = bytesPerLine % 8;
  if (rest == 0) {
    // Rows of whole bytes lie back to back in both buffers: one pass.
    blank(gray, bits, whole * rows);
    return;
  }
  // A row is packed a byte further, its last byte taking the first pixels
  // of the next row in place of the padding, whose bits are then set blank;
  // so a row goes in one call without a tail of its own.  Rows too near the
  // end of the buffer for that are packed from a copy padded with white.
  const size_t row_bytes = whole + 1;
  const unsigned char padding = static_cast<unsigned char>(0xFFu >> rest);
  const size_t total = bytesPerLine * rows;
  size_t r = 0;
  for (; r < rows && r * bytesPerLine + row_bytes * 8 <= total; ++r) {
    unsigned char *b = bits + r * row_bytes;
    blank(gray + r * bytesPerLine, b, row_bytes);
    b[whole] = static_cast<unsigned char>(b[whole] | padding);
  }
  for (; r < rows; ++r) {
    const unsigned char *g = gray + r * bytesPerLine;
    unsigned char *b = bits + r * row_bytes;
    blank(g, b, whole);
    unsigned char tail[8];
    memset(tail, 255, sizeof tail);
    memcpy(tail, g + whole * 8, rest);
    Gray2BytesScalarBlank(tail, b + whole, 1);
  }
}
