// request.idx: created anew by every run, filled by the scan with one entry per file name.
// The entries to write stand in the EntryTable in runs of neighbouring slots: a long run is
// written straight from the table, short ones are gathered into blocks first. The first failure
// is kept and logged when the file is closed.
#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kRequestIndex = "request.idx";
constexpr size_t kBlockEntries = 4096;  // 64 KiB per write
constexpr uint32_t kLongRun = 256;      // slots worth a write of their own

void Put(const IndexEntry* entries, size_t count) {
  if (State.RequestResult == kNoError && count > 0)
    State.RequestResult = DosWrite(&State.RequestIndex, entries, count * IndexEntry::kSize);
}

void FlushBlock() {
  Put(State.RequestBuffer.data(), State.RequestBuffer.size());
  State.RequestBuffer.clear();
}

void FlushRun() {
  const uint32_t begin = State.RequestRunBegin, end = State.RequestRunEnd;
  State.RequestRunBegin = State.RequestRunEnd = 0;
  if (end - begin >= kLongRun) {
    FlushBlock();  // what was gathered comes first
    Put(State.EntryTable + begin, end - begin);
    return;
  }
  for (uint32_t slot = begin; slot < end; ++slot) {
    State.RequestBuffer.push_back(State.EntryTable[slot]);
    if (State.RequestBuffer.size() == kBlockEntries) FlushBlock();
  }
}

}  // namespace

void CreateRequestIndex() {
  State.RequestResult = DosOpen(kRequestIndex, OpenMode::kCreateReplace, &State.RequestIndex);
  State.RequestBuffer.clear();
  State.RequestBuffer.reserve(kBlockEntries);
  State.RequestRunBegin = State.RequestRunEnd = 0;
}

// A slot is never changed once it is written here: the scan only overwrites slots after it.
void WriteRequestEntry(uint32_t slot) {
  if (State.RequestRunEnd == slot && State.RequestRunEnd > State.RequestRunBegin) {
    ++State.RequestRunEnd;
    return;
  }
  FlushRun();
  State.RequestRunBegin = slot;
  State.RequestRunEnd = slot + 1;
}

void CloseRequestIndex() {
  FlushRun();
  FlushBlock();
  if (State.RequestIndex.isOpen()) {
    ReturnCode closed = DosClose(&State.RequestIndex);
    if (State.RequestResult == kNoError) State.RequestResult = closed;
  }
  if (State.RequestResult != kNoError) FailOwnFile(kRequestIndex, State.RequestResult);
}
