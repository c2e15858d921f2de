// Reading a file in blocks of whole records, and reading a file whole.
#include "common/base/block_reader.h"

#include <algorithm>
#include <cstring>

#include "common/os/codes.h"
#include "common/os/files.h"

RecordBlockReader::RecordBlockReader(HFile* file, size_t blockSize, uint64_t limit,
                                     ContentDigest* digest)
    : file_(file), block_(blockSize), limit_(limit), digest_(digest) {}

ReturnCode RecordBlockReader::Read() {
  const size_t rest = held_ - taken_;
  if (taken_ > 0 && rest > 0) std::memmove(block_.data(), block_.data() + taken_, rest);
  held_ = rest;
  taken_ = 0;
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(block_.size() - held_, limit_ - read_));
  size_t got = 0;
  if (ReturnCode rc = DosRead(file_, block_.data() + held_, want, &got)) return rc;
  // A read stops short only at the end of the file.
  if (got < want && limit_ != UINT64_MAX) return kErrorHandleEof;
  if (digest_) digest_->Add(block_.data() + held_, got);
  held_ += got;
  read_ += got;
  ended_ = got < want || read_ == limit_;
  return kNoError;
}

ReturnCode ReadRest(HFile* file, std::string* bytes) {
  FileStatus status;
  ReturnCode rc = DosQueryFileInfo(file, &status);
  if (rc != kNoError) return rc;
  // One byte more than the size: a read that fills it tells that the file has grown.
  bytes->resize(static_cast<size_t>(status.cbFile) + 1);
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    rc = DosRead(file, bytes->data() + have, bytes->size() - have, &got);
    if (rc != kNoError) return rc;
    have += got;
    if (have < bytes->size()) break;
    bytes->resize(bytes->size() * 2);
  }
  bytes->resize(have);
  return kNoError;
}

ReturnCode ReadWholeFile(const char* path, std::string* bytes) {
  HFile file;
  ReturnCode rc = DosOpen(path, OpenMode::kReadExisting, &file);
  if (rc != kNoError) return rc;
  rc = ReadRest(&file, bytes);
  DosClose(&file);
  return rc;
}
