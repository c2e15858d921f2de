// RebuildIndex: keeps a synced copy of maxfiles.idx as maxfiles.old, drops the faulty entries
// (no '.' in the name and the NoFile flag in their record) and puts the kept ones, in their
// order, into the EntryTable and into a new maxfiles.idx. The new index is written beside the
// old one and renamed over it, so maxfiles.idx is at every moment either old or new and whole.
#include <algorithm>

#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kIndex = "maxfiles.idx";
constexpr const char* kOldIndex = "maxfiles.old";
constexpr const char* kNewIndex = "maxfiles.tmp";

// Whether the entry is faulty: its record has the NoFile flag. An entry whose record cannot be
// had is kept, and logged.
bool IsFaulty(const IndexEntry& entry) {
  const std::string* path = FilesDatPathOf(entry.areaNumber());
  ReturnCode rc = path ? ReadFileRecord(path->c_str(), entry.recordNumber(), &State.RecordA)
                       : kErrorPathNotFound;
  if (rc != kNoError) {
    std::string name(entry.name());
    WriteLogFormat(1, "Error Lesen  : %-12s", name.c_str());
    WriteLogFormat(1, "Filesdat     : %s RC = %3u", path ? path->c_str() : "", rc);
    return false;
  }
  if ((State.RecordA.flags() & kFlagNoFile) == 0) return false;
  std::string name(entry.name());
  WriteLogFormat(1, "Error NoFile : %-12s", name.c_str());
  std::optional<AreaRecord> area = AreaAt(entry.areaNumber());
  std::string filesBbs(area->filesBbsPath());
  if (!filesBbs.empty()) {
    WriteLogFormat(1, "Filesbbs     : %s", filesBbs.c_str());
  } else {
    std::string download(area->downloadPath());
    WriteLogFormat(1, "Filesbbs     : %sfiles.bbs", download.c_str());
  }
  return true;
}

// Entries read from maxfiles.old at a time: each block is tested while it is still in the cache.
constexpr uint32_t kBlockEntries = 4096;

// Reads the entries of maxfiles.old block by block into a freshly allocated EntryTable, and
// keeps or drops each one as soon as its block is in. Returns false after logging a failure,
// with the EntryTable freed and nothing kept.
bool FilterOldIndex(uint64_t* size) {
  HFile file;
  ReturnCode rc = DosOpen(kOldIndex, OpenMode::kReadExisting, &file);
  if (rc != kNoError) {
    FailOwnFile(kOldIndex, rc);
    return false;
  }
  FileStatus status;
  rc = DosQueryFileInfo(&file, &status);
  const uint64_t entries = rc == kNoError ? status.cbFile / IndexEntry::kSize : 0;
  if (entries > UINT32_MAX) rc = kErrorNotEnoughMemory;
  const uint32_t count = static_cast<uint32_t>(entries);
  void* memory = nullptr;
  if (rc == kNoError && count > 0) rc = DosAllocMem(&memory, size_t{count} * IndexEntry::kSize);
  IndexEntry* const table = static_cast<IndexEntry*>(memory);
  uint32_t kept = 0;
  for (uint32_t start = 0; rc == kNoError && start < count; start += kBlockEntries) {
    const uint32_t end = std::min(count - start, kBlockEntries) + start;
    const size_t bytes = size_t{end - start} * IndexEntry::kSize;
    size_t got = 0;
    rc = DosRead(&file, table + start, bytes, &got);
    if (rc == kNoError && got < bytes) rc = kErrorHandleEof;
    for (uint32_t i = start; rc == kNoError && i < end; ++i) {
      if (!table[i].nameHasDot() && IsFaulty(table[i])) {
        ++State.Counters.FaultyCount;
        continue;
      }
      if (kept != i) table[kept] = table[i];  // kept entries move up over dropped ones
      ++kept;
    }
  }
  DosClose(&file);
  if (rc != kNoError) {
    if (memory) DosFreeMem(memory);
    State.Counters.FaultyCount = 0;
    FailOwnFile(kOldIndex, rc);
    return false;
  }
  State.EntryTable = table;
  State.Counters.KeptCount = kept;
  *size = status.cbFile;
  return true;
}

// Writes the kept entries to a new file and renames it over maxfiles.idx, keeping the index's
// permission bits. maxfiles.idx is held open for writing meanwhile, so that the share modes keep
// other writers off it as if it were rewritten in place. On any failure maxfiles.idx stays as it
// was and the new file is removed.
void ReplaceIndex() {
  HFile held;
  ReturnCode rc = DosOpen(kIndex, OpenMode::kAppendOrCreate, &held);
  if (rc != kNoError) {
    FailOwnFile(kIndex, rc);
    return;
  }
  FileStatus status;
  HFile file;
  rc = DosQueryFileInfo(&held, &status);
  if (rc == kNoError) rc = DosOpen(kNewIndex, OpenMode::kCreateReplace, &file);
  if (rc == kNoError)
    rc = DosWrite(&file, State.EntryTable,
                  static_cast<size_t>(State.Counters.KeptCount) * IndexEntry::kSize);
  if (rc == kNoError) rc = DosSetFileInfo(&file, status);
  if (rc == kNoError) rc = DosResetBuffer(&file);
  if (file.isOpen()) {
    ReturnCode closed = DosClose(&file);
    if (rc == kNoError) rc = closed;
  }
  if (rc == kNoError) rc = DosMove(kNewIndex, kIndex, MoveMode::kReplace);
  DosClose(&held);
  if (rc != kNoError) {
    DosDelete(kNewIndex);
    FailOwnFile(kIndex, rc);
  }
}

}  // namespace

void RebuildIndex() {
  // maxfiles.old must hold a whole, synced copy before maxfiles.idx may change. A missing
  // maxfiles.idx leaves maxfiles.old as it is, and nothing is written.
  CopySide failed = CopySide::kNone;
  ReturnCode rc = DosCopy(kIndex, kOldIndex, true, &failed);
  if (rc != kNoError) {
    FailOwnFile(failed == CopySide::kSource ? kIndex : kOldIndex, rc);
    return;
  }
  uint64_t oldSize = 0;
  if (!FilterOldIndex(&oldSize)) return;
  // Nothing dropped and no bytes after the last whole entry: maxfiles.idx holds exactly the kept
  // entries already, and stays as it is.
  if (State.Counters.FaultyCount == 0 && oldSize % IndexEntry::kSize == 0) return;
  ReplaceIndex();
}
