// The content digest: the same bytes give the same digest however they are split, and a change
// of any one byte, of their order or of their length gives another.
#include "common/content_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

uint64_t DigestOf(const std::vector<uint8_t>& bytes, size_t piece) {
  ContentDigest digest;
  for (size_t at = 0; at < bytes.size(); at += piece)
    digest.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
  return digest.Value();
}

TEST(ContentDigest, SplitDoesNotMatter) {
  const std::vector<uint8_t> bytes = Bytes(1000);
  const uint64_t whole = DigestOf(bytes, bytes.size());
  for (size_t piece : {1, 3, 16, 31, 32, 33, 64, 999})
    EXPECT_EQ(DigestOf(bytes, piece), whole) << piece;
}

TEST(ContentDigest, AnyChangeShows) {
  for (size_t size : {0, 1, 31, 32, 33, 64, 100, 4096}) {
    const std::vector<uint8_t> bytes = Bytes(size);
    const uint64_t original = DigestOf(bytes, 7);
    for (size_t at = 0; at < size; ++at) {
      std::vector<uint8_t> changed = bytes;
      changed[at] ^= 0x01;
      ASSERT_NE(DigestOf(changed, 7), original) << size << " at " << at;
    }
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_NE(DigestOf(longer, 7), original) << size;
    if (size >= 16) {
      std::vector<uint8_t> swapped = bytes;
      std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
      EXPECT_NE(DigestOf(swapped, 7), original) << size;
    }
  }
}

}  // namespace
