// request.idx: created anew by every run, filled by the scan with one entry per file name.
// Entries are gathered and written in blocks; the first failure is kept and logged at the close.
#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kRequestIndex = "request.idx";
constexpr size_t kBlockEntries = 4096;  // 64 KiB per write

void FlushRequestEntries() {
  if (State.RequestResult == kNoError && !State.RequestBuffer.empty())
    State.RequestResult = DosWrite(&State.RequestIndex, State.RequestBuffer.data(),
                                   State.RequestBuffer.size() * IndexEntry::kSize);
  State.RequestBuffer.clear();
}

}  // namespace

void CreateRequestIndex() {
  State.RequestResult = DosOpen(kRequestIndex, OpenMode::kCreateReplace, &State.RequestIndex);
  State.RequestBuffer.clear();
  State.RequestBuffer.reserve(kBlockEntries);
}

void WriteRequestEntry(const IndexEntry& entry) {
  if (State.RequestResult != kNoError) return;  // nothing goes through a handle that failed
  State.RequestBuffer.push_back(entry);
  if (State.RequestBuffer.size() == kBlockEntries) FlushRequestEntries();
}

void CloseRequestIndex() {
  FlushRequestEntries();
  if (State.RequestIndex.isOpen()) {
    ReturnCode closed = DosClose(&State.RequestIndex);
    if (State.RequestResult == kNoError) State.RequestResult = closed;
  }
  if (State.RequestResult != kNoError) FailOwnFile(kRequestIndex, State.RequestResult);
}
