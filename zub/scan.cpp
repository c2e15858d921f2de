// ScanDuplicates walks the adjacent pairs of the EntryTable: a pair of different names writes
// its first entry to request.idx, a pair of equal names is counted and resolved. After the
// pairs the last entry is written too, so request.idx holds one entry for every name.
// ResolveDuplicate reads both records, hands the pair to the report writer, and carries the
// entry with the later date into the second slot.

#include <span>

#include "common/format.h"
#include "zub/files_dat.h"
#include "zub/phases.h"
#include "zub/report_writer.h"
#include "zub/request_index.h"
#include "zub/run_log.h"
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
  WriteLogFormat(kLogError, "Dupefile   : %-12s", EscapeControls(entry.name()).c_str());
  WriteLogFormat(kLogError, "Error open : %s RC = %3u", EscapeControls(path ? *path : "").c_str(),
                 rc);
}

// Resolves the duplicate pair in two neighbouring EntryTable slots: reads both records, hands the
// pair to the report writer when it runs, and carries the first entry into the second slot when
// its record's date is the later one. `startsGroup`: the pair before it had another name.
void ResolveDuplicate(std::span<IndexEntry, 2> pair, bool startsGroup) {
  DuplicatePair resolved{pair[0], pair[1], {}, {}, startsGroup};
  // The first file is read and closed before the second is opened; their lines follow in the
  // same order.
  ReadSide(resolved.First, &resolved.RecordA);
  ReadSide(resolved.Second, &resolved.RecordB);
  if (State.Options.ReportEnabled && State.Report.Running) HandOverPair(resolved);
  if (resolved.RecordA.fileDate() > resolved.RecordB.fileDate()) pair[1] = pair[0];
}

}  // namespace

void ScanDuplicates(RequestIndexWriter* request) {
  IndexEntry* const entries = State.Tables.EntryTable;
  const uint32_t n = State.Tables.EntryCount;
  bool inGroup = false;  // whether the pair before this one had equal names
  for (uint32_t j = 0; j + 1 < n; ++j) {
    if (!entries[j].sameName(entries[j + 1])) {
      request->Write(j);
      inGroup = false;
      continue;
    }
    ++State.Counters.DupeCount;
    ResolveDuplicate(std::span<IndexEntry, 2>(entries + j, 2), !inGroup);
    inGroup = true;
  }
  if (n > 0) request->Write(n - 1);
}
