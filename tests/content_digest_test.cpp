// The content digest: the same bytes give the same digest however they are split, and a change
// of any one byte, of their order or of their length gives another; and another run, with a key
// of its own, gives other digests for the same bytes.
#include "common/base/content_digest.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/runner.h"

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

// Run by the test below as a program of its own (with FB_PRINT_DIGEST set): prints the digest
// of fixed bytes under that run's key.
TEST(ContentDigest, KeyIsDrawnForEachRun) {
  const std::vector<uint8_t> bytes = Bytes(100);
  if (std::getenv("FB_PRINT_DIGEST")) {
    std::printf("digest %016" PRIx64 "\n", DigestOf(bytes, 7));
    return;
  }
  EXPECT_EQ(DigestOf(bytes, 7), DigestOf(bytes, 100)) << "one run, one key";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  TempDir dir;
  std::set<std::string> seen;
  for (int run = 0; run < 3; ++run) {
    RunOptions options{dir.path()};
    options.environment = {"FB_PRINT_DIGEST=1"};
    const RunResult result =
        RunProgram(self, {"--gtest_filter=ContentDigest.KeyIsDrawnForEachRun"}, options);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const size_t at = result.out.find("digest ");
    ASSERT_NE(at, std::string::npos) << result.out;
    seen.insert(result.out.substr(at, 23));
  }
  EXPECT_EQ(seen.size(), 3u) << "runs share a key";
}

}  // namespace
