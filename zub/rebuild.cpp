// RebuildIndex: keeps a synced copy of maxfiles.idx as maxfiles.old, drops the faulty entries
// (no '.' in the name and the NoFile flag in their record) and puts the kept ones, in their
// order, into the EntryTable and into a new maxfiles.idx. The new index is written beside the
// old one and renamed over it, so maxfiles.idx is at every moment either old or new and whole.
#include <algorithm>
#include <string>

#include "common/format.h"
#include "zub/files_dat.h"
#include "zub/phases.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

namespace {

constexpr unsigned kScratchBase = sizeof kScratchDigits - 1;

// Whether the entry is faulty: its record has the NoFile flag. An entry whose record cannot be
// had is kept, and logged.
bool IsFaulty(const IndexEntry& entry) {
  const std::string* path = FilesDatPathOf(entry.areaNumber());
  FileRecord record;
  ReturnCode rc =
      path ? ReadFileRecord(path->c_str(), entry.recordNumber(), &record) : kErrorPathNotFound;
  if (rc != kNoError) {
    WriteLogFormat(1, "Error Lesen  : %-12s", EscapeControls(entry.name()).c_str());
    WriteLogFormat(1, "Filesdat     : %s RC = %3u", EscapeControls(path ? *path : "").c_str(), rc);
    return false;
  }
  if ((record.flags() & kFlagNoFile) == 0) return false;
  WriteLogFormat(1, "Error NoFile : %-12s", EscapeControls(entry.name()).c_str());
  std::optional<AreaRecord> area = AreaAt(entry.areaNumber());
  std::string filesBbs = EscapeControls(area->filesBbsPath());
  if (!filesBbs.empty()) {
    WriteLogFormat(1, "Filesbbs     : %s", filesBbs.c_str());
  } else {
    std::string download = EscapeControls(area->downloadPath());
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
  State.Tables.EntryCount = kept;
  State.Counters.KeptCount = kept;
  *size = status.cbFile;
  return kNoError;
}

// Creates the file that the new index is written to, beside maxfiles.idx, under a name that no
// file has yet (the first free one in the order of kScratchDigits). A regular file of one of
// these names, exactly as written, was left by a run that was killed or lost its power: it is
// removed and its name taken. The caller holds the board's lock, the single-instance guard and
// maxfiles.idx open for writing, which every run holds from before it creates its scratch file
// until after it has renamed or removed it, so no running zub owns such a file. Anything else of
// these names (a directory, a link, a name in another case) stays untouched. A new file that a
// missing files.dat's path finds is given up again, and the next name tried.
ReturnCode CreateScratch(HFile* file, std::string* name) {
  ReturnCode rc = kErrorAccessDenied;
  for (unsigned n = 0; n < kScratchBase * kScratchBase && rc == kErrorAccessDenied; ++n) {
    *name = kScratchPrefix;
    *name += kScratchDigits[n / kScratchBase];
    *name += kScratchDigits[n % kScratchBase];
    rc = DosOpen(name->c_str(), OpenMode::kCreateNew, file);
    if (rc == kErrorAccessDenied && DosDeleteOwnFile(name->c_str()) == kNoError)
      rc = DosOpen(name->c_str(), OpenMode::kCreateNew, file);
    FileIdentity identity;
    ReturnCode asked = rc == kNoError ? DosQueryFileIdentity(file, &identity) : kNoError;
    if (rc == kNoError && (asked != kNoError || IsMissingBaseFile(identity))) {
      DosClose(file);
      DosDelete(name->c_str());
      rc = asked != kNoError ? asked : kErrorAccessDenied;
    }
  }
  return rc;
}

enum class Replaced { kYes, kFailed, kChanged };

// Writes the kept entries to a new file and renames it over maxfiles.idx, keeping the index's
// owner and permission bits. maxfiles.idx is held open for writing meanwhile, so that the share
// modes keep other writers off it as if it were rewritten in place. The board does not take
// those locks, though: right before the rename, maxfiles.idx must still be the file `before`
// describes, which the copy in maxfiles.old was made from; an entry the board added meanwhile
// would be in neither file after the rename. On any failure, and on such a change, maxfiles.idx
// stays as it is and the new file is removed. Between the last check and the rename a window of
// a few microseconds stays open.
Replaced ReplaceIndex(const FileStatus& before) {
  HFile held;
  ReturnCode rc = DosOpen(kIndex, OpenMode::kAppendOrCreate, &held, nullptr, OpenLinks::kRefuse);
  if (rc != kNoError) {
    FailOwnFile(kIndex, rc);
    return Replaced::kFailed;
  }
  FileStatus status;
  HFile file;
  std::string scratch;
  bool changed = false;
  rc = DosQueryFileInfo(&held, &status);
  if (rc == kNoError) changed = !SameFileVersion(before, status);
  if (rc == kNoError && !changed) rc = CreateScratch(&file, &scratch);
  const bool created = rc == kNoError && !changed;
  if (created)
    rc = DosWrite(&file, State.Tables.EntryTable,
                  static_cast<size_t>(State.Tables.EntryCount) * IndexEntry::kSize);
  if (created && rc == kNoError) rc = DosSetFileInfo(&file, status);
  if (created && rc == kNoError) rc = DosResetBuffer(&file);
  FileIdentity identity;
  if (created && rc == kNoError) rc = DosQueryFileIdentity(&file, &identity);
  if (file.isOpen()) {
    ReturnCode closed = DosClose(&file);
    if (rc == kNoError) rc = closed;
  }
  if (created && rc == kNoError) {
    FileStatus now;
    rc = DosQueryPathStatus(kIndex, &now, OpenLinks::kRefuse);
    changed = rc == kNoError && !SameFileVersion(before, now);
  }
  if (created && rc == kNoError && !changed)
    rc = DosMove(scratch.c_str(), kIndex, MoveMode::kReplace);
  DosClose(&held);
  if (created && (rc != kNoError || changed)) DosDelete(scratch.c_str());
  if (changed) {
    State.ExitCode = kExitOwnFileFailed;
    WriteLogFormat(1, "Error File   : %s geaendert, nicht ersetzt", kIndex);
    return Replaced::kChanged;
  }
  if (rc != kNoError) {
    FailOwnFile(kIndex, rc);
    return Replaced::kFailed;
  }
  // The old index is gone, and a file created from now on may get its inode: the new index
  // takes its place among the files that no output may be.
  ProtectReplaced(status.identity, identity);
  return Replaced::kYes;
}

// Fills the EntryTable from `path` with every entry, none tested or dropped: the run goes on
// with the index as it stands.
void LoadUntested(const char* path) {
  HFile file;
  uint64_t size = 0;
  ReturnCode rc = DosOpen(path, OpenMode::kReadExisting, &file);
  if (rc == kNoError) rc = LoadEntries(&file, false, &size);
  if (rc != kNoError) FailOwnFile(path, rc);
}

// Checks the maxfiles.old that the copy made: it must not be a files.dat that was missing and
// that its name finds now; such a copy is removed again. Registers it as an output.
ReturnCode CheckBackup() {
  FileIdentity identity;
  ReturnCode rc = DosQueryPathIdentity(kOldIndex, &identity);
  if (rc == kNoError && IsMissingBaseFile(identity, kOldIndex)) {
    DosDelete(kOldIndex);
    rc = kErrorAccessDenied;
  }
  if (rc == kNoError) ProtectOutput(identity);
  return rc;
}

}  // namespace

void RebuildIndex() {
  // maxfiles.idx as it is before the copy: the new index replaces it only while it is still so.
  // A symbolic link there is not replaced: the rename would put a file in the link's place and
  // leave the file it leads to out of date.
  FileStatus before;
  const bool asked = DosQueryPathStatus(kIndex, &before, OpenLinks::kRefuse) == kNoError;
  const bool link = asked && before.symbolicLink;
  if (link) {
    State.ExitCode = kExitOwnFileFailed;
    WriteLogFormat(1, "Error File   : %s ist ein Link, nicht ersetzt", kIndex);
  }
  // maxfiles.old must hold a whole, synced copy before maxfiles.idx may change. Without it the
  // index is not rebuilt: the run goes on with maxfiles.idx as it stands, every entry kept.
  // Without maxfiles.idx (missing, or a directory) there is nothing to go on with, and
  // maxfiles.old stays as it is. A maxfiles.old that is a file of the base is not written.
  CopySide failed = CopySide::kNone;
  ReturnCode copied = link ? kErrorAccessDenied : CheckOutputPath(kOldIndex, kOldIndex);
  if (copied != kNoError) {
    failed = CopySide::kTarget;
  } else {
    copied = DosCopy(kIndex, kOldIndex, true, &failed);
    if (copied == kNoError && (copied = CheckBackup()) != kNoError) failed = CopySide::kTarget;
  }
  const char* source = copied == kNoError ? kOldIndex : kIndex;
  HFile file;
  ReturnCode rc = DosOpen(source, OpenMode::kReadExisting, &file);
  if (rc == kNoError && copied != kNoError && !link)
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
  // A maxfiles.idx that changed since the copy stays as it now is, and the run goes on with it
  // as after a copy that could not be made: nothing dropped.
  if (ReplaceIndex(before) != Replaced::kChanged) return;
  DosFreeMem(State.Tables.EntryTable);
  State.Tables.EntryTable = nullptr;
  State.Tables.EntryCount = 0;
  State.Counters.KeptCount = 0;
  State.Counters.FaultyCount = 0;
  LoadUntested(kIndex);
}
