// The grey-to-bitmap conversion: a pixel of 160 or less is a dot, the
// leftmost pixel is the top bit, and bits are only ever set.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <random>
#include <string>
#include <vector>

#include "lumbrel.h"

namespace {

std::vector<Gray2BytesKernel> Kernels() {
  std::vector<Gray2BytesKernel> list(kMaxGray2BytesKernels);
  list.resize(Gray2BytesKernels(list.data()));
  return list;
}

TEST(Gray2Bytes, ThresholdRowGivesTheDocumentedByte) {
  const unsigned char row[8] = {0, 255, 100, 200, 160, 161, 0, 0};
  unsigned char out = 0;
  Gray2Bytes(row, &out, 1, 1);
  EXPECT_EQ(out, 0xAB);
  for (const Gray2BytesKernel &k : Kernels()) {
    out = 0;
    k.fn(row, &out, 1);
    EXPECT_EQ(out, 0xAB) << k.name;
  }
}

TEST(Gray2Bytes, EveryGreyLevelOnEveryColumn) {
  // Each level of 0..255 on each of the 8 columns of a byte, in a buffer long
  // enough for the wide kernels: level v at column c of byte v.
  for (const Gray2BytesKernel &k : Kernels()) {
    for (unsigned c = 0; c < 8; ++c) {
      std::vector<unsigned char> gray(256 * 8, 255);
      for (unsigned v = 0; v < 256; ++v) gray[v * 8 + c] = static_cast<unsigned char>(v);
      std::vector<unsigned char> bits(256, 0);
      k.fn(gray.data(), bits.data(), bits.size());
      for (unsigned v = 0; v < 256; ++v)
        ASSERT_EQ(bits[v], v <= 160 ? (0x80u >> c) : 0u)
            << k.name << ": level " << v << " column " << c;
    }
  }
}

TEST(Gray2Bytes, EveryKernelMatchesTheReferenceAndOnlySetsBits) {
  std::string names;
  for (const Gray2BytesKernel &k : Kernels()) names += std::string(" ") + k.name;
  RecordProperty("kernels", names);
  std::mt19937 rng(7);
  // Values crowd around the threshold so that every comparison is tested.
  std::uniform_int_distribution<int> near(150, 170), any(0, 255), coin(0, 3);
  for (size_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 203u, 1000u}) {
    for (size_t offset : {0u, 1u, 3u}) {  // unaligned starts
      std::vector<unsigned char> gray(offset + count * 8);
      for (auto &g : gray) g = static_cast<unsigned char>(coin(rng) ? near(rng) : any(rng));
      std::vector<unsigned char> start(offset + count);
      for (auto &b : start) b = static_cast<unsigned char>(any(rng) & any(rng));
      std::vector<unsigned char> ref = start;
      Gray2BytesScalar(gray.data() + offset, ref.data() + offset, count);
      for (const Gray2BytesKernel &k : Kernels()) {
        std::vector<unsigned char> got = start;
        k.fn(gray.data() + offset, got.data() + offset, count);
        ASSERT_EQ(got, ref) << k.name << ": " << count << " bytes at offset " << offset;
      }
      std::vector<unsigned char> fast = start;
      Gray2BytesFast(gray.data() + offset, fast.data() + offset, count);
      ASSERT_EQ(fast, ref) << "Gray2BytesFast";
      for (size_t i = 0; i < start.size(); ++i)
        ASSERT_EQ(ref[i] & start[i], start[i]) << "a set bit was cleared at " << i;
    }
  }
}

}  // namespace

namespace {

// Grey values that crowd around the threshold, so that every comparison is
// tested, and any value now and then.
std::vector<unsigned char> NearThreshold(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> near(150, 170), any(0, 255), coin(0, 3);
  std::vector<unsigned char> v(size);
  for (auto &g : v) g = static_cast<unsigned char>(coin(rng) ? near(rng) : any(rng));
  return v;
}

// size bytes that end where an unreadable page begins, so that a read past
// their end faults.
class FencedBytes {
 public:
  explicit FencedBytes(const std::vector<unsigned char> &bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    span_ = (bytes.size() + page - 1) / page * page + page;
    base_ = static_cast<unsigned char *>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) abort();
    if (mprotect(base_ + span_ - page, page, PROT_NONE) != 0) abort();
    data_ = base_ + span_ - page - bytes.size();
    if (!bytes.empty()) memcpy(data_, bytes.data(), bytes.size());
  }
  ~FencedBytes() { munmap(base_, span_); }
  const unsigned char *data() const { return data_; }

 private:
  unsigned char *base_;
  unsigned char *data_;
  size_t span_;
};

TEST(Gray2Bytes, BlankFormIsTheComplementAndStaysInItsBytes) {
  std::vector<Gray2BytesKernel> kernels = Kernels();
  const size_t guard = 24;
  for (size_t count : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 101u, 102u, 1000u}) {
    const std::vector<unsigned char> gray = NearThreshold(count * 8, unsigned(count));
    const FencedBytes fenced(gray);
    std::vector<unsigned char> ref(count, 0);
    Gray2BytesScalar(gray.data(), ref.data(), count);
    for (const Gray2BytesKernel &k : kernels) {
      for (bool blank : {false, true}) {
        SCOPED_TRACE(std::string(k.name) + (blank ? " blank, " : " or, ") + std::to_string(count) + " bytes");
        // The bitmap starts out holding other bits: the blank form overwrites
        // them, the other form keeps them; neither touches the guard bytes.
        std::vector<unsigned char> out(guard + count + guard, 0x5A);
        (blank ? k.blank : k.fn)(fenced.data(), out.data() + guard, count);
        for (size_t i = 0; i < count; ++i) {
          const unsigned char want = blank ? static_cast<unsigned char>(~ref[i])
                                           : static_cast<unsigned char>(ref[i] | 0x5A);
          ASSERT_EQ(out[guard + i], want) << "byte " << i;
        }
        for (size_t i = 0; i < guard; ++i) {
          ASSERT_EQ(out[i], 0x5A) << "written before the bitmap";
          ASSERT_EQ(out[guard + count + i], 0x5A) << "written after the bitmap";
        }
      }
    }
  }
}

TEST(Gray2Bytes, RowsOfAnyWidthPackWithBlankPadding) {
  // Rows back to back, as a run of rows is read; the buffer ends where
  // memory does, so a row packed past its end must not read beyond it.
  for (size_t width : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 127u, 128u, 129u, 203u, 812u, 1001u}) {
    for (size_t rows : {1u, 2u, 3u, 17u}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(rows));
      const std::vector<unsigned char> gray = NearThreshold(width * rows, unsigned(width * 31 + rows));
      const FencedBytes fenced(gray);
      const size_t row_bytes = (width + 7) / 8;
      // The reference: each row copied into a white row of whole bytes.
      std::vector<unsigned char> padded(row_bytes * 8 * rows, 255), ref(row_bytes * rows, 0);
      for (size_t r = 0; r < rows; ++r)
        memcpy(&padded[r * row_bytes * 8], &gray[r * width], width);
      Gray2BytesScalar(padded.data(), ref.data(), ref.size());
      std::vector<unsigned char> out(ref.size() + 8, 0x5A);
      PackRowsBlank(fenced.data(), width, rows, out.data());
      for (size_t i = 0; i < ref.size(); ++i)
        ASSERT_EQ(out[i], static_cast<unsigned char>(~ref[i])) << "row " << i / row_bytes << " byte " << i % row_bytes;
      for (size_t i = ref.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "written after the bitmap";
    }
  }
}

}  // namespace
