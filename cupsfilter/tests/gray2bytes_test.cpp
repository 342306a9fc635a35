// The grey-to-bitmap conversion: a pixel of 160 or less is a dot, the
// leftmost pixel is the top bit, and bits are only ever set.
#include <gtest/gtest.h>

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
