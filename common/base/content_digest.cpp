// The digest of common/content_digest.h: four lanes, each taking every fourth 8-byte word of
// each 32-byte stripe, multiplied and rotated; the lanes, the bytes of a last stripe cut short
// and the length are mixed at the end. The lanes start from the run's key, which is mixed in at
// the end again.
#include "common/base/content_digest.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/os/os_syscalls.h"

namespace {

constexpr uint64_t kPrime1 = 0x9e3779b185ebca87u;
constexpr uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fu;
constexpr uint64_t kPrime3 = 0x165667b19e3779f9u;

uint64_t Rotate(uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// A little-endian 8-byte word, whatever the host's byte order: one load, turned around only on a
// big-endian host.
uint64_t Word(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

uint64_t Round(uint64_t lane, uint64_t word) {
  return Rotate(lane + word * kPrime2, 31) * kPrime1;
}

uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= kPrime2;
  value ^= value >> 29;
  value *= kPrime3;
  return value ^ (value >> 32);
}

// One 32-byte stripe into the four lanes.
void Stripe(uint64_t* lanes, const uint8_t* stripe) {
  for (int lane = 0; lane < 4; ++lane) lanes[lane] = Round(lanes[lane], Word(stripe + 8 * lane));
}

// The run's key: drawn once, when the first digest is made (a thread-safe static), from the
// kernel's random bytes. getrandom() blocks only until the kernel's pool is first filled, at
// boot. Should it fail, the clocks and the key's own address (randomized by the loader) stand in.
struct Key {
  uint64_t words[5] = {};
  Key() {
    size_t got = 0;
    while (got < sizeof words) {
      ssize_t put = Sys.getrandom(reinterpret_cast<char*>(words) + got, sizeof words - got, 0);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      got += static_cast<size_t>(put);
    }
    if (got == sizeof words) return;
    struct timespec real = {}, steady = {};
    Sys.clock_gettime(CLOCK_REALTIME, &real);
    Sys.clock_gettime(CLOCK_MONOTONIC, &steady);
    uint64_t seed = static_cast<uint64_t>(real.tv_sec) * 1000000000u +
                    static_cast<uint64_t>(real.tv_nsec) +
                    static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
    seed ^= static_cast<uint64_t>(steady.tv_sec) * kPrime3 + static_cast<uint64_t>(steady.tv_nsec);
    for (uint64_t& word : words) word ^= Mix(seed += kPrime1);
  }
};

const Key& RunKey() {
  static const Key key;
  return key;
}

}  // namespace

ContentDigest::ContentDigest() {
  const uint64_t* key = RunKey().words;
  lanes_[0] = key[0] + kPrime1 + kPrime2;
  lanes_[1] = key[1] + kPrime2;
  lanes_[2] = key[2];
  lanes_[3] = key[3] - kPrime1;
}

void ContentDigest::Add(const void* bytes, size_t count) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  size_ += count;
  if (held_ > 0) {
    const size_t take = count < sizeof pending_ - held_ ? count : sizeof pending_ - held_;
    std::memcpy(pending_ + held_, in, take);
    held_ += take;
    in += take;
    count -= take;
    if (held_ < sizeof pending_) return;
    Stripe(lanes_, pending_);
    held_ = 0;
  }
  for (; count >= sizeof pending_; in += sizeof pending_, count -= sizeof pending_)
    Stripe(lanes_, in);
  if (count > 0) std::memcpy(pending_, in, count);
  held_ = count;
}

uint64_t ContentDigest::Value() const {
  uint64_t value =
      Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) + Rotate(lanes_[3], 18);
  for (uint64_t lane : lanes_) value = (value ^ Round(0, lane)) * kPrime1 + kPrime3;
  value += size_ ^ RunKey().words[4];
  for (size_t i = 0; i < held_; ++i) value = Rotate(value ^ (pending_[i] * kPrime3), 11) * kPrime1;
  return Mix(value);
}
