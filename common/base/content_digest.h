// A 64-bit digest of a file's bytes, to tell whether a file still holds the bytes that a run
// read: a clock tick of a coarse file system can hide a rewrite from the file's times, not from
// its bytes. The bytes may come in pieces of any size; the digest depends only on the bytes and
// their order, and on a key drawn at random once per process (from the kernel's random bytes):
// within one run the same bytes give the same digest, but which bytes collide differs from run to
// run, so that nobody can prepare a rewrite, of the same size within one clock tick, that keeps
// the digest. Fast enough to run beside a read from the page cache (8 bytes a step, four lanes);
// not a cryptographic digest: it keeps off bytes chosen in advance, not an attacker who sees
// digests of the run. Where the kernel gives no random bytes, the key comes from the clocks,
// which still differ from run to run.
#pragma once

#include <cstddef>
#include <cstdint>

class ContentDigest {
 public:
  ContentDigest();
  // Adds `count` bytes at `bytes` after those added before.
  void Add(const void* bytes, size_t count);
  // The digest of every byte added so far. Adding more afterwards goes on from there.
  uint64_t Value() const;
  // How many bytes were added.
  uint64_t Size() const { return size_; }

 private:
  uint64_t lanes_[4];
  uint8_t pending_[32] = {};
  size_t held_ = 0;  // bytes of pending_ in use
  uint64_t size_ = 0;
};
