// Dithering grey pixels into a 1-bit bitmap, for photos and shaded logos
// that a fixed threshold turns into black blobs: an 8 x 8 ordered matrix,
// which looks at each pixel alone and so runs on whole words and vectors as
// the threshold does, and error diffusion, which carries each pixel's error
// to its neighbours and so runs pixel by pixel.  Both write the printer's
// form (0 = dot) and leave the pixels that pad a row to whole bytes blank.
#include "label_core.h"

#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#define LABEL_DITHER_X86 1
#else
#define LABEL_DITHER_X86 0
#endif

// The classic recursive 8 x 8 matrix: every level 0..63 once, neighbours
// as far apart in level as they can be.
const unsigned char kOrderedMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

namespace {

// The grey below which a pixel at matrix level m is a dot: the levels
// spread evenly over 0..255, so 0 always prints and 255 never does.
inline unsigned ordered_limit(unsigned m) { return m * 4 + 2; }

// The limits of matrix row y for the 8 pixels of a byte, pixel c in byte c
// of the word (as a little-endian load of 8 pixels places them).
uint64_t limit_word(size_t y) {
  uint64_t w = 0;
  for (unsigned c = 0; c < 8; ++c) w |= uint64_t(ordered_limit(kOrderedMatrix[y & 7][c])) << (8 * c);
  return w;
}

// Eight pixels against eight limits in one 64-bit word: the unsigned
// byte-wise comparison x >= limit (the top bits of x and limit decide unless
// they are equal; then the low seven bits' difference, taken with the top
// bit set so that no byte borrows from the next, does), then the dot flags
// gathered into one byte with a multiply, the first pixel in the top bit.
inline unsigned char ordered8_word(const unsigned char *gray, uint64_t limits) {
  uint64_t x;
  memcpy(&x, gray, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  x = __builtin_bswap64(x);
#endif
  const uint64_t high = 0x8080808080808080ULL;
  const uint64_t diff = (x | high) - (limits & ~high);
  const uint64_t at_least = ((x & ~limits) | (~(x ^ limits) & diff)) & high;
  const uint64_t dots = (~at_least & high) >> 7;
  return static_cast<unsigned char>((dots * 0x8040201008040201ULL) >> 56);
}

// One row of whole bytes by words: count bytes of 8 pixels.
void ordered_row_words(const unsigned char *gray, unsigned char *bits, size_t count,
                       uint64_t limits) {
  for (size_t i = 0; i < count; ++i)
    bits[i] = static_cast<unsigned char>(~ordered8_word(gray + i * 8, limits));
}

#if LABEL_DITHER_X86
inline uint64_t reverse_bits_in_bytes(uint64_t m) {
  m = ((m >> 1) & 0x5555555555555555ULL) | ((m & 0x5555555555555555ULL) << 1);
  m = ((m >> 2) & 0x3333333333333333ULL) | ((m & 0x3333333333333333ULL) << 2);
  return ((m >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((m & 0x0F0F0F0F0F0F0F0FULL) << 4);
}

// 16 pixels: a dot where the unsigned pixel is at most its limit - 1.
inline uint64_t ordered_mask16(const unsigned char *gray, __m128i below) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(gray));
  return static_cast<uint64_t>(
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v))));
}

void ordered_row_sse2(const unsigned char *gray, unsigned char *bits, size_t count,
                      uint64_t limits) {
  const __m128i below = _mm_set1_epi64x(static_cast<long long>(limits - 0x0101010101010101ULL));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned char *g = gray + i * 8;
    const uint64_t m = ordered_mask16(g, below) | ordered_mask16(g + 16, below) << 16 |
                       ordered_mask16(g + 32, below) << 32 | ordered_mask16(g + 48, below) << 48;
    const uint64_t out = ~reverse_bits_in_bytes(m);
    memcpy(bits + i, &out, 8);
  }
  ordered_row_words(gray + i * 8, bits + i, count - i, limits);
}

// 32 pixels, each group of eight in reverse order so that the byte mask
// comes out with the first pixel of a group in the group's top bit; the
// limits are reversed alike.
__attribute__((target("avx2"))) inline uint32_t ordered_mask32(const unsigned char *gray,
                                                              __m256i below_reversed) {
  const __m256i reverse8 = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                            7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(gray)), reverse8);
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(v, below_reversed), v)));
}

__attribute__((target("avx2"))) void ordered_row_avx2(const unsigned char *gray,
                                                      unsigned char *bits, size_t count,
                                                      uint64_t limits) {
  const __m256i below_reversed = _mm256_set1_epi64x(
      static_cast<long long>(__builtin_bswap64(limits - 0x0101010101010101ULL)));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const unsigned char *g = gray + i * 8;
    const uint64_t m = uint64_t(ordered_mask32(g, below_reversed)) |
                       uint64_t(ordered_mask32(g + 32, below_reversed)) << 32;
    const uint64_t out = ~m;
    memcpy(bits + i, &out, 8);
  }
  ordered_row_words(gray + i * 8, bits + i, count - i, limits);
}
#endif

using OrderedRow = void (*)(const unsigned char *, unsigned char *, size_t, uint64_t);

// Every row kernel this build has that this processor runs, the fastest
// last; returns how many there are.
size_t ordered_rows(const char **names, OrderedRow *rows) {
  size_t n = 0;
  names[n] = "words", rows[n++] = ordered_row_words;
#if LABEL_DITHER_X86
  names[n] = "sse2", rows[n++] = ordered_row_sse2;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) names[n] = "avx2", rows[n++] = ordered_row_avx2;
#endif
  return n;
}

void pack_rows_ordered(OrderedRow kernel, const unsigned char *gray, size_t bytesPerLine,
                       size_t rows, size_t firstRow, unsigned char *bits) {
  const size_t whole = bytesPerLine / 8, rest = bytesPerLine % 8;
  const size_t row_bytes = whole + (rest ? 1 : 0);
  for (size_t r = 0; r < rows; ++r) {
    const unsigned char *g = gray + r * bytesPerLine;
    unsigned char *b = bits + r * row_bytes;
    const uint64_t limits = limit_word(firstRow + r);
    kernel(g, b, whole, limits);
    if (rest) {
      // The last pixels of the row, padded with white, which never prints.
      unsigned char tail[8];
      memset(tail, 255, sizeof tail);
      memcpy(tail, g + whole * 8, rest);
      ordered_row_words(tail, b + whole, 1, limits);
    }
  }
}

}  // namespace

void PackRowsOrderedScalar(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                           size_t firstRow, unsigned char *bits) {
  const size_t row_bytes = (bytesPerLine + 7) / 8;
  for (size_t r = 0; r < rows; ++r) {
    const unsigned char *g = gray + r * bytesPerLine;
    const unsigned char *levels = kOrderedMatrix[(firstRow + r) & 7];
    for (size_t i = 0; i < row_bytes; ++i) {
      unsigned char b = 0xFF;
      for (unsigned c = 0; c < 8; ++c) {
        const size_t x = i * 8 + c;
        if (x < bytesPerLine && g[x] < ordered_limit(levels[c]))
          b = static_cast<unsigned char>(b & ~(0x80u >> c));
      }
      bits[r * row_bytes + i] = b;
    }
  }
}

void PackRowsOrderedBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                          size_t firstRow, unsigned char *bits) {
  const char *names[kMaxOrderedKernels];
  OrderedRow kernels[kMaxOrderedKernels];
  pack_rows_ordered(kernels[ordered_rows(names, kernels) - 1], gray, bytesPerLine, rows, firstRow,
                    bits);
}

size_t OrderedKernelNames(const char **names) {
  OrderedRow kernels[kMaxOrderedKernels];
  return ordered_rows(names, kernels);
}

void PackRowsOrderedWith(size_t kernel, const unsigned char *gray, size_t bytesPerLine,
                         size_t rows, size_t firstRow, unsigned char *bits) {
  const char *names[kMaxOrderedKernels];
  OrderedRow kernels[kMaxOrderedKernels];
  const size_t n = ordered_rows(names, kernels);
  pack_rows_ordered(kernels[kernel < n ? kernel : n - 1], gray, bytesPerLine, rows, firstRow, bits);
}

size_t DiffusionErrorCount(size_t bytesPerLine) { return bytesPerLine + 1; }

namespace {

// One row being diffused: its pixels and bitmap row, the errors it passes
// on that are not yet in the row of errors, and the bits of the byte being
// filled (1 = blank).
struct DiffusedRow {
  const unsigned char *gray;
  unsigned char *bits;
  int right = 0;       // to the next pixel of this row
  int below_left = 0;  // gathered so far for the next row's pixel x - 1
  int below = 0;       // gathered so far for the next row's pixel x
  unsigned blank = 0;
};

// Pixel x of the row.  errors[x + 1] holds what it receives from the row
// above; errors[x], which pixel x - 1 has used, gets what the next row's
// pixel x - 1 receives, now that nothing more comes to it.
inline void diffuse_pixel(DiffusedRow &row, int *errors, size_t x) {
  const int v = row.gray[x] + errors[x + 1] + row.right;
  const int light = v >= 128;
  const int e = v - (light ? 255 : 0);
  row.blank = (row.blank << 1) | unsigned(light);
  // Shares rounded down; the last takes what is left, so that no error is
  // lost on the way.
  const int e7 = (e * 7) >> 4, e3 = (e * 3) >> 4, e5 = (e * 5) >> 4;
  row.right = e7;
  errors[x] = row.below_left + e3;
  row.below_left = row.below + e5;
  row.below = e - e7 - e3 - e5;
  if ((x & 7) == 7) row.bits[x >> 3] = static_cast<unsigned char>(row.blank);
}

// After the row's last pixel: what the next row's last pixel receives, and
// the last byte with the pixels that pad it blank.
inline void finish_row(DiffusedRow &row, int *errors, size_t width) {
  errors[width] = row.below_left;
  if (const unsigned rest = unsigned(width & 7)) {
    const unsigned pad = 8 - rest;
    row.bits[width >> 3] = static_cast<unsigned char>((row.blank << pad) | ((1u << pad) - 1));
  }
}

}  // namespace

void PackRowsDiffusedBlank(const unsigned char *gray, size_t bytesPerLine, size_t rows,
                           int *errors, unsigned char *bits) {
  const size_t width = bytesPerLine, row_bytes = (width + 7) / 8;
  size_t r = 0;
  // Two rows at a time, the lower two pixels behind the upper one: then
  // everything a pixel of the lower row receives from the upper row is in
  // place when it is worked on, and the two rows' chains of errors run side
  // by side in the processor instead of one after the other.
  for (; r + 2 <= rows; r += 2) {
    DiffusedRow upper{gray + r * width, bits + r * row_bytes};
    DiffusedRow lower{gray + (r + 1) * width, bits + (r + 1) * row_bytes};
    const size_t lead = width < 2 ? width : 2;
    for (size_t x = 0; x < lead; ++x) diffuse_pixel(upper, errors, x);
    for (size_t x = 2; x < width; ++x) {
      diffuse_pixel(upper, errors, x);
      diffuse_pixel(lower, errors, x - 2);
    }
    finish_row(upper, errors, width);
    for (size_t x = width - lead; x < width; ++x) diffuse_pixel(lower, errors, x);
    finish_row(lower, errors, width);
  }
  if (r < rows) {
    DiffusedRow last{gray + r * width, bits + r * row_bytes};
    for (size_t x = 0; x < width; ++x) diffuse_pixel(last, errors, x);
    finish_row(last, errors, width);
  }
}
