// RebuildIndex: keeps a synced copy of maxfiles.idx as maxfiles.old, drops the faulty entries
// (no '.' in the name and the NoFile flag in their record) and puts the kept ones, in their
// order, into the EntryTable and into a new maxfiles.idx. The new index is written beside the
// old one and renamed over it, so maxfiles.idx is at every moment either old or new and whole.
// Whatever the rebuild ends with, the EntryTable holds the entries of maxfiles.idx as it stands.
#include "zub/rebuild.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/base_names.h"
#include "common/content_digest.h"
#include "common/file_base_rules.h"
#include "common/format.h"
#include "zub/area_table.h"
#include "zub/files_dat.h"
#include "zub/outputs.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

namespace {

constexpr unsigned kScratchBase = sizeof kScratchDigits - 1;

// Whether the rebuild drops the entry, which it tests (RebuildTests): by the rule of
// common/file_base_rules.h, given its record. An entry whose record cannot be had is kept, and
// logged; so is one whose record names another file; one that is dropped is logged too.
bool Drops(const IndexEntry& entry) {
  const std::string* path = nullptr;
  FileRecord record;
  const ReturnCode rc = ReadEntryRecord(entry, &record, &path);
  if (rc != kNoError) {
    WriteLogFormat(kLogError, "Error Lesen  : %-12s", EscapeControls(entry.name()).c_str());
    WriteLogFormat(kLogError, "Filesdat     : %s RC = %3u",
                   EscapeControls(path ? *path : "").c_str(), rc);
  } else if (!RecordIsEntrys(entry, record.fileName())) {
    WriteLogFormat(kLogError, "Error Satz   : %-12s nennt %s", EscapeControls(entry.name()).c_str(),
                   EscapeControls(record.fileName()).c_str());
  }
  if (!RebuildDrops(entry, rc == kNoError ? std::optional(RecordSeen{record.fileName(),
                                                                     record.flags()})
                                          : std::nullopt))
    return false;
  WriteLogFormat(kLogError, "Error NoFile : %-12s", EscapeControls(entry.name()).c_str());
  std::optional<AreaRecord> area = AreaAt(entry.areaNumber());
  std::string filesBbs = EscapeControls(area->filesBbsPath());
  if (!filesBbs.empty()) {
    WriteLogFormat(kLogError, "Filesbbs     : %s", filesBbs.c_str());
  } else {
    std::string download = EscapeControls(area->downloadPath());
    WriteLogFormat(kLogError, "Filesbbs     : %sfiles.bbs", download.c_str());
  }
  return true;
}

// Entries read at a time: each block is tested while it is still in the cache.
constexpr uint32_t kBlockEntries = 4096;

// Reads the entries of `file` block by block into a freshly allocated EntryTable; the file is
// closed when it returns.
// With `test`, keeps or drops each one as soon as its block is in; without, keeps them all.
// `digest`, when given, receives every byte of the file as read, the bytes after the last whole
// entry included, before dropped entries are moved over. Returns 0, or the failure code with
// the EntryTable freed and nothing kept.
ReturnCode LoadEntries(HFile file, bool test, uint64_t* size, ContentDigest* digest = nullptr) {
  FileStatus status;
  ReturnCode rc = DosQueryFileInfo(&file, &status);
  const uint64_t entries = rc == kNoError ? status.cbFile / IndexEntry::kSize : 0;
  if (entries > UINT32_MAX) rc = kErrorNotEnoughMemory;
  const uint32_t count = static_cast<uint32_t>(entries);
  MemBlock memory;  // freed when it fails
  if (rc == kNoError && count > 0) rc = DosAllocMem(&memory, size_t{count} * IndexEntry::kSize);
  IndexEntry* const table = memory.as<IndexEntry>();
  uint32_t kept = 0;
  for (uint32_t start = 0; rc == kNoError && start < count; start += kBlockEntries) {
    const uint32_t end = std::min(count - start, kBlockEntries) + start;
    const size_t bytes = size_t{end - start} * IndexEntry::kSize;
    size_t got = 0;
    rc = DosRead(&file, table + start, bytes, &got);
    if (rc == kNoError && got < bytes) rc = kErrorHandleEof;
    if (rc == kNoError && digest) digest->Add(table + start, bytes);
    for (uint32_t i = start; rc == kNoError && i < end; ++i) {
      if (test && RebuildTests(table[i]) && Drops(table[i])) {
        ++State.Counters.FaultyCount;
        continue;
      }
      if (kept != i) table[kept] = table[i];  // kept entries move up over dropped ones
      ++kept;
    }
  }
  const size_t tail = static_cast<size_t>(status.cbFile % IndexEntry::kSize);
  if (rc == kNoError && digest && tail > 0) {
    uint8_t bytes[IndexEntry::kSize];
    size_t got = 0;
    rc = DosRead(&file, bytes, tail, &got);
    if (rc == kNoError && got < tail) rc = kErrorHandleEof;
    if (rc == kNoError) digest->Add(bytes, tail);
  }
  if (rc != kNoError) {
    State.Counters.FaultyCount = 0;
    return rc;
  }
  State.Tables.EntryTable = table;
  State.Tables.EntryMemory = std::move(memory);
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
      *file = HFile{};  // given up: closed before its name is removed
      DosDelete(name->c_str());
      rc = asked != kNoError ? asked : kErrorAccessDenied;
    }
  }
  return rc;
}

// Whether maxfiles.idx may be replaced by a rename: a file of one name (its other names would
// keep the old index) that its owner has left writable. A run as root could open a read-only
// file for writing all the same, so the owner's write bit is asked, not the open.
constexpr uint32_t kOwnerWrite = 0200;
bool Replaceable(const FileStatus& status) {
  return status.links <= 1 && (status.permissions & kOwnerWrite) != 0;
}

// Bytes read at a time when a file is read again to compare or keep it.
constexpr size_t kLookBlock = 256 * 1024;

// Adds the first `length` bytes of `file` (fewer where it ends) to `digest`, in one sequential
// pass through `buffer`.
ReturnCode DigestFile(HFile* file, uint64_t length, std::vector<uint8_t>* buffer,
                      ContentDigest* digest) {
  DosSetFilePtr(file, 0);
  while (digest->Size() < length) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(buffer->size(), length - digest->Size()));
    size_t got = 0;
    if (ReturnCode rc = DosRead(file, buffer->data(), want, &got)) return rc;
    if (got == 0) break;
    digest->Add(buffer->data(), got);
  }
  return kNoError;
}

// Whether `now` holds the bytes that `read` was made of.
bool SameBytes(const ContentDigest& read, const ContentDigest& now) {
  return now.Size() == read.Size() && now.Value() == read.Value();
}

// Frees the EntryTable; nothing is kept then.
void ReleaseEntryTable() {
  State.Tables.EntryMemory = MemBlock{};
  State.Tables.EntryTable = nullptr;
  State.Counters.KeptCount = 0;
}

// Fills the EntryTable from `path` with every entry, none tested or dropped: the run goes on
// with the index as it stands. `faulty`: the entries dropped from what the index holds now.
void LoadUntested(const char* path, uint32_t faulty = 0) {
  ReleaseEntryTable();
  HFile file;
  uint64_t size = 0;
  ReturnCode rc = DosOpen(path, OpenMode::kReadExisting, &file);
  if (rc == kNoError) rc = LoadEntries(std::move(file), false, &size);
  if (rc != kNoError) FailOwnFile(path, rc);
  State.Counters.FaultyCount = rc == kNoError ? faulty : 0;
}

// Keeps every byte of the old index, held as `old`, in maxfiles.idx.late for the sysop: what the
// board wrote into it after the rename cannot be merged into the new index.
void KeepLate(HFile* old, std::vector<uint8_t>* buffer) {
  State.ExitCode = kExitOwnFileFailed;
  HFile late;
  FileIdentity identity;
  ReturnCode rc = OpenOutput(kLateIndex, OpenMode::kCreateReplace, &late, &identity);
  if (rc == kNoError) {
    ProtectOutput(identity);
    DosSetFilePtr(old, 0);
    for (size_t got = buffer->size(); rc == kNoError && got > 0;) {
      rc = DosRead(old, buffer->data(), buffer->size(), &got);
      if (rc == kNoError) rc = DosWrite(&late, buffer->data(), got);
    }
  }
  if (rc == kNoError) rc = DosResetBuffer(&late);
  if (late.isOpen()) {
    ReturnCode closed = DosClose(&late);
    if (rc == kNoError) rc = closed;
  }
  // Its name must last as well before the log points to it.
  if (rc == kNoError) rc = DosResetDirectoryOf(kLateIndex);
  if (rc == kNoError) {
    WriteLogFormat(kLogError, "Error File   : %s nach dem Ersetzen geaendert, alter Stand in %s",
                   kIndex, kLateIndex);
  } else {
    WriteLogFormat(kLogError, "Error File   : %s nach dem Ersetzen geaendert", kIndex);
    FailOwnFile(kLateIndex, rc);
  }
}

// The board does not take our locks and may hold maxfiles.idx open through the rename: what it
// writes then goes into the old file, `old`, whose first read.Size() bytes the new index, `index`
// (open behind its last entry), was made from. Whole entries appended to it are appended to the
// new index as well, synced, and the new index is closed; any other change is kept in
// maxfiles.idx.late. A write after this look is not seen.
void CarryOver(HFile* old, HFile* index, const ContentDigest& read, std::vector<uint8_t>* buffer) {
  // The size last: what is appended while the bytes are compared is still carried over.
  FileStatus now;
  ContentDigest again;
  ReturnCode rc = DigestFile(old, read.Size(), buffer, &again);
  if (rc == kNoError) rc = DosQueryFileInfo(old, &now);
  if (rc != kNoError) {
    FailOwnFile(kIndex, rc);
    return;
  }
  if (SameBytes(read, again) && now.cbFile == read.Size()) return;
  const uint64_t added =
      SameBytes(read, again) && now.cbFile > read.Size() ? now.cbFile - read.Size() : 0;
  const bool whole = read.Size() % IndexEntry::kSize == 0 && added % IndexEntry::kSize == 0 &&
                     added / IndexEntry::kSize <= UINT32_MAX - State.Counters.KeptCount;
  if (added == 0 || !whole) {
    KeepLate(old, buffer);
    return;
  }
  // Read whole before a byte is written: a file that ends sooner is no whole entries either.
  std::vector<uint8_t> bytes(static_cast<size_t>(added));
  size_t got = 0;
  DosSetFilePtr(old, read.Size());
  rc = DosRead(old, bytes.data(), bytes.size(), &got);
  if (rc == kNoError && got < bytes.size()) {
    KeepLate(old, buffer);
    return;
  }
  // The new index is open behind its last entry.
  if (rc == kNoError) rc = DosWrite(index, bytes.data(), bytes.size());
  if (rc == kNoError) rc = DosResetBuffer(index);
  ReturnCode closed = DosClose(index);
  if (rc == kNoError) rc = closed;
  // The run goes on with the new index as it now stands: with what was carried over, or, after
  // a failure, with as much of it as reached the file; then the old file's bytes are kept.
  LoadUntested(kIndex, State.Counters.FaultyCount);
  if (rc != kNoError) {
    FailOwnFile(kIndex, rc);
    KeepLate(old, buffer);
    return;
  }
  WriteLogFormat(kLogInfo, "Nachgetragen : %u Eintraege in %s",
                 static_cast<unsigned>(added / IndexEntry::kSize), kIndex);
}

enum class Replaced { kYes, kFailed, kChanged };

// Writes the entries `kept` to a new file and renames it over maxfiles.idx, keeping the index's
// owner and permission bits. maxfiles.idx is held open meanwhile, so that the share modes keep
// other writers off it as if it were rewritten in place. The board does not take those locks,
// though: right before the rename, maxfiles.idx must still be the file `before` describes and
// hold the bytes that the copy in maxfiles.old was made of (`read`); an entry the board added
// meanwhile would be in neither file after the rename. The bytes are compared as well as the
// times, since a coarse clock lets a rewrite of the same size keep them. On any failure, and on
// such a change, maxfiles.idx stays as it is and the new file is removed. Between the last check
// and the rename a window of a few microseconds stays open; what the board writes into the old
// file from there on is looked at after the rename (CarryOver).
Replaced ReplaceIndex(std::span<const IndexEntry> kept, const FileStatus& before,
                      const ContentDigest& read) {
  HFile held;
  ReturnCode rc = DosOpen(kIndex, OpenMode::kHoldExisting, &held, nullptr, OpenLinks::kRefuse);
  if (rc != kNoError) {
    FailOwnFile(kIndex, rc);
    return Replaced::kFailed;
  }
  FileStatus status;
  HFile file;
  std::string scratch;
  bool changed = false;
  rc = DosQueryFileInfo(&held, &status);
  if (rc == kNoError && !Replaceable(status)) rc = kErrorAccessDenied;
  if (rc == kNoError) changed = !SameFileVersion(before, status);
  if (rc == kNoError && !changed) rc = CreateScratch(&file, &scratch);
  const bool created = rc == kNoError && !changed;
  if (created) rc = DosWrite(&file, kept.data(), kept.size() * IndexEntry::kSize);
  if (created && rc == kNoError) rc = DosSetFileInfo(&file, status);
  if (created && rc == kNoError) rc = DosResetBuffer(&file);
  FileIdentity identity;
  if (created && rc == kNoError) rc = DosQueryFileIdentity(&file, &identity);
  std::vector<uint8_t> buffer(kLookBlock);
  if (created && rc == kNoError) {
    ContentDigest now;
    rc = DigestFile(&held, UINT64_MAX, &buffer, &now);
    changed = rc == kNoError && !SameBytes(read, now);
  }
  if (created && rc == kNoError && !changed) {
    FileStatus named;
    rc = DosQueryPathStatus(kIndex, &named, OpenLinks::kRefuse);
    changed = rc == kNoError && !SameFileVersion(before, named);
    if (rc == kNoError && !changed && !Replaceable(named)) rc = kErrorAccessDenied;
  }
  if (created && rc == kNoError && !changed) rc = DosMove(scratch.c_str(), kIndex);
  // On a failure or a change the new file is removed; both handles close as this returns,
  // before the run reads maxfiles.idx again.
  if (rc != kNoError || changed) {
    if (created) DosDelete(scratch.c_str());
    if (changed) {
      State.ExitCode = kExitOwnFileFailed;
      WriteLogFormat(kLogError, "Error File   : %s geaendert, nicht ersetzt", kIndex);
      return Replaced::kChanged;
    }
    FailOwnFile(kIndex, rc);
    return Replaced::kFailed;
  }
  // The old index is gone, and a file created from now on may get its inode: the new index
  // takes its place among the files that no output may be.
  ProtectReplaced(status.identity, identity);
  CarryOver(&held, &file, read, &buffer);
  // A close that fails may mean that written bytes did not reach the file.
  if (file.isOpen()) {
    if (ReturnCode closed = DosClose(&file)) FailOwnFile(kIndex, closed);
  }
  return Replaced::kYes;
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
    WriteLogFormat(kLogError, "Error File   : %s ist ein Link, nicht ersetzt", kIndex);
  }
  // Nor is a file with other names or one its owner made read-only: refused as by the open.
  const bool refused = asked && !link && !Replaceable(before);
  if (refused) FailOwnFile(kIndex, kErrorAccessDenied);
  // maxfiles.old must hold a whole, synced copy before maxfiles.idx may change. Without it the
  // index is not rebuilt: the run goes on with maxfiles.idx as it stands, every entry kept.
  // Without maxfiles.idx (missing, or a directory) there is nothing to go on with, and
  // maxfiles.old stays as it is. A maxfiles.old that is a file of the base is not written.
  CopySide failed = CopySide::kNone;
  ReturnCode copyResult =
      link || refused ? kErrorAccessDenied : CheckOutputPath(kOldIndex, kOldIndex);
  if (copyResult != kNoError) {
    failed = CopySide::kTarget;
  } else {
    copyResult = DosCopy(kIndex, kOldIndex, true, &failed);
    if (copyResult == kNoError && (copyResult = CheckBackup()) != kNoError)
      failed = CopySide::kTarget;
  }
  const char* source = copyResult == kNoError ? kOldIndex : kIndex;
  HFile file;
  ReturnCode rc = DosOpen(source, OpenMode::kReadExisting, &file);
  if (rc == kNoError && copyResult != kNoError && !link && !refused)
    FailOwnFile(failed == CopySide::kSource ? kIndex : kOldIndex, copyResult);
  uint64_t oldSize = 0;
  ContentDigest read;
  if (rc == kNoError) rc = LoadEntries(std::move(file), copyResult == kNoError, &oldSize, &read);
  // A copy that cannot be read leaves maxfiles.idx as it is: the run goes on with it.
  if (rc != kNoError) {
    FailOwnFile(source, rc);
    if (source == kOldIndex) LoadUntested(kIndex);
    return;
  }
  // Nothing dropped and no bytes after the last whole entry: maxfiles.idx holds exactly the kept
  // entries already, and stays as it is.
  if (copyResult != kNoError ||
      (State.Counters.FaultyCount == 0 && oldSize % IndexEntry::kSize == 0))
    return;
  // A maxfiles.idx that was not replaced, because it changed since the copy or for any other
  // reason, stays as it now is, and the run goes on with it as after a copy that could not be
  // made: nothing dropped, and the totals and request.idx are those of the index on disk.
  const std::span<const IndexEntry> kept(State.Tables.EntryTable, State.Counters.KeptCount);
  if (ReplaceIndex(kept, before, read) != Replaced::kYes) LoadUntested(kIndex);
}
