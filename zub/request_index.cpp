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
  if (State.Request.Result == kNoError && count > 0)
    State.Request.Result = DosWrite(&State.Request.File, entries, count * IndexEntry::kSize);
}

void FlushBlock() {
  Put(State.Request.Buffer.data(), State.Request.Buffer.size());
  State.Request.Buffer.clear();
}

void FlushRun() {
  const uint32_t begin = State.Request.RunBegin, end = State.Request.RunEnd;
  State.Request.RunBegin = State.Request.RunEnd = 0;
  if (end - begin >= kLongRun) {
    FlushBlock();  // what was gathered comes first
    Put(State.Tables.EntryTable + begin, end - begin);
    return;
  }
  for (uint32_t slot = begin; slot < end; ++slot) {
    State.Request.Buffer.push_back(State.Tables.EntryTable[slot]);
    if (State.Request.Buffer.size() == kBlockEntries) FlushBlock();
  }
}

}  // namespace

void CreateRequestIndex() {
  FileIdentity identity;
  State.Request.Result = OpenOutput(kRequestIndex, OpenMode::kCreateReplace, &State.Request.File,
                                    &identity, kRequestIndex);
  if (State.Request.Result == kNoError) ProtectOutput(identity);
  State.Request.Buffer.clear();
  State.Request.Buffer.reserve(kBlockEntries);
  State.Request.RunBegin = State.Request.RunEnd = 0;
}

// A slot is never changed once it is written here: the scan only overwrites slots after it.
void WriteRequestEntry(uint32_t slot) {
  if (State.Request.RunEnd == slot && State.Request.RunEnd > State.Request.RunBegin) {
    ++State.Request.RunEnd;
    return;
  }
  FlushRun();
  State.Request.RunBegin = slot;
  State.Request.RunEnd = slot + 1;
}

void CloseRequestIndex() {
  FlushRun();
  FlushBlock();
  if (State.Request.File.isOpen()) {
    ReturnCode closed = DosClose(&State.Request.File);
    if (State.Request.Result == kNoError) State.Request.Result = closed;
  }
  if (State.Request.Result != kNoError) FailOwnFile(kRequestIndex, State.Request.Result);
}
