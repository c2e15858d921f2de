// RebuildIndex: keeps a synced copy of maxfiles.idx as maxfiles.old, drops the faulty entries
// (no '.' in the name and the NoFile flag in their record) and puts the kept ones, in their
// order, into the EntryTable and into a new maxfiles.idx. The new index is written beside the
// old one and renamed over it, so maxfiles.idx is at every moment either old or new and whole.
#include <algorithm>
#include <string>

#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kIndex = "maxfiles.idx";
constexpr const char* kOldIndex = "maxfiles.old";
// The names tried for the file that the new index is written to: maxfiles.t followed by two
// of these digits, from maxfiles.t00 to maxfiles.tzz.
constexpr char kScratchDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr unsigned kScratchBase = sizeof kScratchDigits - 1;

// Whether the entry is faulty: its record has the NoFile flag. An entry whose record cannot be
// had is kept, and logged.
bool IsFaulty(const IndexEntry& entry) {
  const std::string* path = FilesDatPathOf(entry.areaNumber());
  FileRecord record;
  ReturnCode rc =
      path ? ReadFileRecord(path->c_str(), entry.recordNumber(), &record) : kErrorPathNotFound;
  if (rc != kNoError) {
    std::string name(entry.name());
    WriteLogFormat(1, "Error Lesen  : %-12s", name.c_str());
    WriteLogFormat(1, "Filesdat     : %s RC = %3u", path ? path->c_str() : "", rc);
    return false;
  }
  if ((record.flags() & kFlagNoFile) == 0) return false;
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

// Entries read at a time: each block is tested while it is still in the cache.
constexpr uint32_t kBlockEntries = 4096;

// Reads the entries of `file` block by block into a freshly allocated EntryTable and closes it.
// With `test`, keeps or drops each one as soon as its block is in; without, keeps them all.
// Returns 0, or the failure code with the EntryTable freed and nothing kept.
ReturnCode LoadEntries(HFile* file, bool test, uint64_t* size) {
  FileStatus status;
  ReturnCode rc = DosQueryFileInfo(file, &status);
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
    rc = DosRead(file, table + start, bytes, &got);
    if (rc == kNoError && got < bytes) rc = kErrorHandleEof;
    for (uint32_t i = start; rc == kNoError && i < end; ++i) {
      if (test && !table[i].nameHasDot() && IsFaulty(table[i])) {
        ++State.Counters.FaultyCount;
        continue;
      }
      if (kept != i) table[kept] = table[i];  // kept entries move up over dropped ones
      ++kept;
    }
  }
  DosClose(file);
  if (rc != kNoError) {
    if (memory) DosFreeMem(memory);
    State.Counters.FaultyCount = 0;
    return rc;
  }
  State.Tables.EntryTable = table;
  State.Counters.KeptCount = kept;
  *size = status.cbFile;
  return kNoError;
}

// Creates the file that the new index is written to, beside maxfiles.idx, under a name that no
// file has yet (the first free one in the order of kScratchDigits). A regular file of one of
// these names, exactly as written, was left by a run that was killed or lost its power: it is
// removed and its name taken. The caller holds the single-instance guard and maxfiles.idx open
// for writing, which every run holds from before it creates its scratch file until after it has
// renamed or removed it, so no running zub owns such a file. Anything else of these names (a
// directory, a link, a name in another case) stays untouched.
ReturnCode CreateScratch(HFile* file, std::string* name) {
  ReturnCode rc = kErrorAccessDenied;
  for (unsigned n = 0; n < kScratchBase * kScratchBase && rc == kErrorAccessDenied; ++n) {
    *name = "maxfiles.t";
    *name += kScratchDigits[n / kScratchBase];
    *name += kScratchDigits[n % kScratchBase];
    rc = DosOpen(name->c_str(), OpenMode::kCreateNew, file);
    if (rc == kErrorAccessDenied && DosDeleteOwnFile(name->c_str()) == kNoError)
      rc = DosOpen(name->c_str(), OpenMode::kCreateNew, file);
  }
  return rc;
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
  std::string scratch;
  rc = DosQueryFileInfo(&held, &status);
  if (rc == kNoError) rc = CreateScratch(&file, &scratch);
  const bool created = rc == kNoError;
  if (rc == kNoError)
    rc = DosWrite(&file, State.Tables.EntryTable,
                  static_cast<size_t>(State.Counters.KeptCount) * IndexEntry::kSize);
  if (rc == kNoError) rc = DosSetFileInfo(&file, status);
  if (rc == kNoError) rc = DosResetBuffer(&file);
  if (file.isOpen()) {
    ReturnCode closed = DosClose(&file);
    if (rc == kNoError) rc = closed;
  }
  if (rc == kNoError) rc = DosMove(scratch.c_str(), kIndex, MoveMode::kReplace);
  DosClose(&held);
  if (rc != kNoError) {
    if (created) DosDelete(scratch.c_str());
    FailOwnFile(kIndex, rc);
  }
}

}  // namespace

void RebuildIndex() {
  // maxfiles.old must hold a whole, synced copy before maxfiles.idx may change. Without it the
  // index is not rebuilt: the run goes on with maxfiles.idx as it stands, every entry kept.
  // Without maxfiles.idx (missing, or a directory) there is nothing to go on with, and
  // maxfiles.old stays as it is.
  CopySide failed = CopySide::kNone;
  const ReturnCode copied = DosCopy(kIndex, kOldIndex, true, &failed);
  const char* source = copied == kNoError ? kOldIndex : kIndex;
  HFile file;
  ReturnCode rc = DosOpen(source, OpenMode::kReadExisting, &file);
  if (rc == kNoError && copied != kNoError)
    FailOwnFile(failed == CopySide::kSource ? kIndex : kOldIndex, copied);
  uint64_t oldSize = 0;
  if (rc == kNoError) rc = LoadEntries(&file, copied == kNoError, &oldSize);
  if (rc != kNoError) {
    FailOwnFile(source, rc);
    return;
  }
  // Nothing dropped and no bytes after the last whole entry: maxfiles.idx holds exactly the kept
  // entries already, and stays as it is.
  if (copied != kNoError || (State.Counters.FaultyCount == 0 && oldSize % IndexEntry::kSize == 0))
    return;
  ReplaceIndex();
}
