// request.idx: created anew by every run, filled by the scan with one entry per file name, in
// runs of neighbouring slots of the entry table (zub/request_index.h).
#include "zub/request_index.h"

#include "common/base/base_names.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/signals.h"
#include "zub/run_log.h"
#include "zub/whole_output.h"

namespace {

constexpr size_t kBlockEntries = 4096;  // 64 KiB per write
constexpr uint32_t kLongRun = 256;      // slots worth a write of their own

}  // namespace

void RequestIndexWriter::Put(const IndexEntry* entries, size_t count) {
  if (result_ == kNoError && count > 0)
    result_ = DosWrite(output_.file(), entries, count * IndexEntry::kSize);
}

void RequestIndexWriter::FlushBlock() {
  Put(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void RequestIndexWriter::FlushRun() {
  const uint32_t begin = runBegin_, end = runEnd_;
  runBegin_ = runEnd_ = 0;
  if (end - begin >= kLongRun) {
    FlushBlock();  // what was gathered comes first
    Put(entries_ + begin, end - begin);
    return;
  }
  for (uint32_t slot = begin; slot < end; ++slot) {
    buffer_.push_back(entries_[slot]);
    if (buffer_.size() == kBlockEntries) FlushBlock();
  }
}

void RequestIndexWriter::Create() {
  result_ = output_.Begin(kRequestIndex, kRequestIndex);
  buffer_.clear();
  buffer_.reserve(kBlockEntries);
  runBegin_ = runEnd_ = 0;
}

void RequestIndexWriter::Write(uint32_t slot) {
  if (runEnd_ == slot && runEnd_ > runBegin_) {
    ++runEnd_;
    return;
  }
  FlushRun();
  runBegin_ = slot;
  runEnd_ = slot + 1;
}

void RequestIndexWriter::Close() {
  if (DosStopSignal() != 0) {
    output_.Abandon();
    return;
  }
  FlushRun();
  FlushBlock();
  if (result_ == kNoError) result_ = output_.Commit(true);
  output_.Abandon();
  if (result_ != kNoError) FailOwnFile(kRequestIndex, result_);
}
