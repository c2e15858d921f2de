// Reading a file in blocks of whole records, and reading a small file whole. Every read goes
// through the service layer, so that the fault-injection and power-cut builds reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/base/content_digest.h"
#include "common/os/codes.h"
#include "common/os/files.h"

// Reads an open file from its position in blocks: each Read() fills the block behind the bytes
// not taken yet, which it first moves to the front. A record cut by a block's end is so
// completed by the next read, and every record is seen once, whole and in place: the caller
// may change it there, and no record is copied. Memory is one block, whatever the file's size.
class RecordBlockReader {
 public:
  // Reads `file` in blocks of `blockSize` bytes (at least one record's length more than a
  // record), at most `limit` bytes in all: the file's size asked once, when a file that ends
  // before it has shrunk under the reader; UINT64_MAX to read up to the end, wherever it is.
  // `digest`, when given, receives every byte as it is read.
  RecordBlockReader(HFile* file, size_t blockSize, uint64_t limit = UINT64_MAX,
                    ContentDigest* digest = nullptr);

  // Moves the bytes not taken to the front of the block and reads behind them until the block
  // is full, `limit` bytes are read or the file ends. Returns 0, the read's code, or
  // kErrorHandleEof when a limit was given and the file ended before it.
  ReturnCode Read();
  // Whether the last byte is read: the limit is reached, or the file has ended.
  bool ended() const { return ended_; }

  // The length of the records, 0 until it is set: record 0 states it in a file of the base, so
  // the first Read() comes before.
  void SetRecordLength(size_t length) { length_ = length; }

  // The whole records read and not taken, and record `i` of them, in the block.
  size_t Records() const { return length_ ? (held_ - taken_) / length_ : 0; }
  uint8_t* Record(size_t i) { return block_.data() + taken_ + i * length_; }
  // Takes the first `count` of the whole records: the next Read() moves the bytes after them.
  void Take(size_t count) { taken_ += count * length_; }

  // The bytes taken since the last Read(), at the front of the block.
  std::span<uint8_t> Taken() { return {block_.data(), taken_}; }
  // The bytes read and not taken: after the whole records, a record cut by the block's end (or,
  // once ended(), by the file's).
  std::span<uint8_t> Rest() { return {block_.data() + taken_, held_ - taken_}; }
  // Every byte in the block: Taken() followed by Rest().
  std::span<uint8_t> Held() { return {block_.data(), held_}; }

 private:
  HFile* file_;
  std::vector<uint8_t> block_;
  uint64_t limit_;
  ContentDigest* digest_;
  uint64_t read_ = 0;  // bytes read in all
  size_t held_ = 0;    // bytes in the block
  size_t taken_ = 0;   // of them, taken
  size_t length_ = 0;  // of a record
  bool ended_ = false;
};

// Reads what is left of the open `file` into `bytes`, up to its end (its size asked first, as
// a hint: the file is read up to the end it has while it is read).
ReturnCode ReadRest(HFile* file, std::string* bytes);

// Opens `path` for reading (as the programs of the base open a file: no open waits, and only a
// regular file is taken) and reads it whole into `bytes`. Returns 0, or the open's or the
// read's code.
ReturnCode ReadWholeFile(const char* path, std::string* bytes);
