// ScanDuplicates walks the adjacent pairs of the EntryTable: a pair of different names writes
// its first entry to request.idx, a pair of equal names is counted and resolved. After the
// pairs the last entry is written too, so request.idx holds one entry for every name.
// ResolveDuplicate reads both records, lets the report writer list the pair, and carries the
// entry with the later date into the second slot.

#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

// Reads the record of `entry` into `record`. When it cannot be had, the record is cleared, takes
// the entry's name and date 0, and the two error lines are logged.
void ReadSide(const IndexEntry& entry, FileRecord* record) {
  const std::string* path = FilesDatPathOf(entry.areaNumber());
  ReturnCode rc =
      path ? ReadFileRecord(path->c_str(), entry.recordNumber(), record) : kErrorPathNotFound;
  if (rc == kNoError) return;
  *record = FileRecord{};
  record->setFileName(entry.name());
  std::string name(entry.name());
  WriteLogFormat(1, "Dupefile   : %-12s", name.c_str());
  WriteLogFormat(1, "Error open : %s RC = %3u", path ? path->c_str() : "", rc);
}

}  // namespace

void ResolveDuplicate() {
  const uint32_t j = State.PairIndex;
  // The first file is read and closed before the second is opened; their lines follow in the
  // same order.
  ReadSide(State.EntryTable[j], &State.RecordA);
  ReadSide(State.EntryTable[j + 1], &State.RecordB);
  if (State.ReportEnabled && State.ReportWriterRunning) HandOverPair();
  if (State.RecordA.fileDate() > State.RecordB.fileDate())
    State.EntryTable[j + 1] = State.EntryTable[j];
}

void ScanDuplicates() {
  const uint32_t n = State.Counters.KeptCount;
  for (uint32_t j = 0; j + 1 < n; ++j) {
    if (!State.EntryTable[j].sameName(State.EntryTable[j + 1])) {
      WriteRequestEntry(j);
      continue;
    }
    ++State.Counters.DupeCount;
    State.PairIndex = j;
    ResolveDuplicate();
  }
  if (n > 0) WriteRequestEntry(n - 1);
}
