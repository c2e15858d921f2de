// A 64-bit digest of a file's bytes, to tell whether a file still holds the bytes that a run
// read: a clock tick of a coarse file system can hide a rewrite from the file's times, not from
// its bytes. The bytes may come in pieces of any size; the digest depends only on the bytes and
// their order. Fast enough to run beside a read from the page cache (8 bytes a step, four lanes);
// not meant to withstand anyone who chooses bytes to collide.
#pragma once

#include <cstddef>
#include <cstdint>

class ContentDigest {
 public:
  // Adds `count` bytes at `bytes` after those added before.
  void Add(const void* bytes, size_t count);
  // The digest of every byte added so far. Adding more afterwards goes on from there.
  uint64_t Value() const;
  // How many bytes were added.
  uint64_t Size() const { return size_; }

 private:
  uint64_t lanes_[4] = {0x60ea27eeadc0b5d6u, 0xc2b2ae3d27d4eb4fu, 0x0u, 0x61c8864e7a143579u};
  uint8_t pending_[32] = {};
  size_t held_ = 0;  // bytes of pending_ in use
  uint64_t size_ = 0;
};
