// RebuildIndex: keeps a synced copy of maxfiles.idx as maxfiles.old, drops the faulty entries
// (no '.' in the name and the NoFile flag in their record) and puts the kept ones, in their
// order, into the EntryTable and into a new maxfiles.idx. The new index is written beside the
// old one and renamed over it, so maxfiles.idx is at every moment either old or new and whole.
#include <cstring>

#include "common/text.h"
#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kIndex = "maxfiles.idx";
constexpr const char* kOldIndex = "maxfiles.old";
constexpr const char* kNewIndex = "maxfiles.tmp";

// Reads every whole entry of maxfiles.old into a freshly allocated EntryTable and sets `count`
// and the file's `size`; false after logging a failure.
bool LoadOldIndex(uint32_t* count, uint64_t* size) {
  HFile file;
  ReturnCode rc = DosOpen(kOldIndex, OpenMode::kReadExisting, &file);
  if (rc != kNoError) {
    FailOwnFile(kOldIndex, rc);
    return false;
  }
  FileStatus status;
  rc = DosQueryFileInfo(&file, &status);
  uint64_t entries = rc == kNoError ? status.cbFile / IndexEntry::kSize : 0;
  if (entries > UINT32_MAX) rc = kErrorNotEnoughMemory;
  const size_t bytes = static_cast<size_t>(entries) * IndexEntry::kSize;
  void* table = nullptr;
  size_t got = 0;
  if (rc == kNoError && bytes > 0) rc = DosAllocMem(&table, bytes);
  if (rc == kNoError && bytes > 0) rc = DosRead(&file, table, bytes, &got);
  if (rc == kNoError && got < bytes) rc = kErrorHandleEof;
  DosClose(&file);
  if (rc != kNoError) {
    if (table) DosFreeMem(table);
    FailOwnFile(kOldIndex, rc);
    return false;
  }
  State.EntryTable = static_cast<IndexEntry*>(table);
  *count = static_cast<uint32_t>(entries);
  *size = status.cbFile;
  return true;
}

// Whether the entry is faulty: its record has the NoFile flag. An entry whose record cannot be
// had is kept, and logged.
bool IsFaulty(const IndexEntry& entry) {
  const std::string* path = FilesDatPathOf(entry.areaNumber());
  ReturnCode rc = path ? ReadFileRecord(path->c_str(), entry.recordNumber(), &State.RecordA)
                       : kErrorPathNotFound;
  if (rc != kNoError) {
    std::string name(entry.name());
    WriteLogLine(Format("Error Lesen  : %-12s", name.c_str()).c_str(), 1);
    WriteLogLine(Format("Filesdat     : %s RC = %3u", path ? path->c_str() : "", rc).c_str(), 1);
    return false;
  }
  if ((State.RecordA.flags() & kFlagNoFile) == 0) return false;
  std::string name(entry.name());
  WriteLogLine(Format("Error NoFile : %-12s", name.c_str()).c_str(), 1);
  std::optional<AreaRecord> area = AreaAt(entry.areaNumber());
  std::string filesBbs(area->filesBbsPath());
  if (!filesBbs.empty()) {
    WriteLogLine(Format("Filesbbs     : %s", filesBbs.c_str()).c_str(), 1);
  } else {
    std::string download(area->downloadPath());
    WriteLogLine(Format("Filesbbs     : %sfiles.bbs", download.c_str()).c_str(), 1);
  }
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
  ReturnCode rc = DosCopy(kIndex, kOldIndex, true);
  if (rc != kNoError) {
    FailOwnFile(rc == kErrorFileNotFound || rc == kErrorPathNotFound ? kIndex : kOldIndex, rc);
    return;
  }
  uint32_t count = 0;
  uint64_t oldSize = 0;
  if (!LoadOldIndex(&count, &oldSize)) return;
  uint32_t& kept = State.Counters.KeptCount;
  for (uint32_t i = 0; i < count; ++i) {
    const IndexEntry& entry = State.EntryTable[i];
    if (!entry.nameHasDot() && IsFaulty(entry)) {
      ++State.Counters.FaultyCount;
      continue;
    }
    if (kept != i) State.EntryTable[kept] = entry;  // kept entries move up over dropped ones
    ++kept;
  }
  // Nothing dropped and no bytes after the last whole entry: maxfiles.idx holds exactly the kept
  // entries already, and stays as it is.
  if (State.Counters.FaultyCount == 0 &&
      oldSize == static_cast<uint64_t>(count) * IndexEntry::kSize)
    return;
  ReplaceIndex();
}
