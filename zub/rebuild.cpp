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

#include "common/base/base_names.h"
#include "common/base/content_digest.h"
#include "common/base/file_base_rules.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/os/places.h"
#include "common/os/signals.h"
#include "common/os/system.h"
#include "common/support/format.h"
#include "common/support/replace.h"
#include "zub/area_table.h"
#include "zub/files_dat.h"
#include "zub/outputs.h"
#include "zub/progress.h"
#include "zub/run_log.h"
#include "zub/run_state.h"
#include "zub/scratch.h"

namespace {

// Whether the rebuild drops the entry, which it tests (RebuildTests): by the rule of
// common/file_base_rules.h, given its record. An entry whose record cannot be had is kept, and
// logged; so is one whose record names another file; one that is dropped is logged too.
bool Drops(const IndexEntry& entry) {
  const std::string* path = nullptr;
  FileRecord record;
  const ReturnCode rc = ReadEntryRecord(entry, &record, &path);
  if (rc != kNoError) {
    CountUnreadableEntry(entry);
    WriteLogFormat(kLogError, "Error Lesen  : %-12s", EscapeControls(entry.name()).c_str());
    WriteLogFormat(kLogError, "Filesdat     : %s RC = %3u",
                   EscapeControls(path ? *path : "").c_str(), unsigned{rc});
  } else if (!RecordIsEntrys(entry, record.fileName())) {
    CountUnreadableEntry(entry);  // not testable: its record is another file's
    WriteLogFormat(kLogError, "Error Satz   : %-12s nennt %s", EscapeControls(entry.name()).c_str(),
                   EscapeControls(record.fileName()).c_str());
  }
  if (!RebuildDrops(entry, rc == kNoError
                               ? std::optional(RecordSeen{record.fileName(), record.flags()})
                               : std::nullopt))
    return false;
  ++State.Problems.Faulty;
  WriteLogFormat(kLogError, "Error NoFile : %-12s", EscapeControls(entry.name()).c_str());
  WriteLogFormat(kLogError, "Filesbbs     : %s",
                 EscapeControls(FilesBbsList(*AreaAt(entry.areaNumber()))).c_str());
  return true;
}

// Entries read at a time: each block is tested while it is still in the cache.
constexpr uint32_t kBlockEntries = 4096;

// Reads the entries of `file` block by block into a freshly allocated EntryTable; the file is
// closed when it returns.
// With `test`, keeps or drops each one as soon as its block is in; without, keeps them all.
// `digest`, when given, receives every byte of the file as read, the bytes after the last whole
// entry included, before dropped entries are moved over, and `tail` those bytes after the last
// whole entry. Returns 0, or the failure code with the EntryTable freed and nothing kept: an
// index with holes, bytes that nobody wrote, holds no entries there and is refused whole
// (kErrorInvalidData) before anything is held or tested.
ReturnCode LoadEntries(HFile file, bool test, uint64_t* size, ContentDigest* digest = nullptr,
                       std::string* tail = nullptr) {
  FileStatus status;
  ReturnCode rc = DosQueryFileInfo(&file, &status);
  bool holes = false;
  if (rc == kNoError) rc = DosQueryHoles(&file, status.cbFile, &holes);
  if (rc == kNoError && holes) rc = kErrorInvalidData;
  const uint64_t entries = rc == kNoError ? status.cbFile / IndexEntry::kSize : 0;
  if (entries > UINT32_MAX) rc = kErrorNotEnoughMemory;
  const uint32_t count = static_cast<uint32_t>(entries);
  MemBlock memory;  // freed when it fails
  if (rc == kNoError && count > 0) rc = DosAllocMem(&memory, size_t{count} * IndexEntry::kSize);
  IndexEntry* const table = memory.as<IndexEntry>();
  uint32_t kept = 0;
  for (uint32_t start = 0; rc == kNoError && start < count; start += kBlockEntries) {
    if (test && DosStopSignal() != 0) rc = kErrorInterrupt;  // between two blocks of tests
    if (rc != kNoError) break;
    if (test) ShowRebuildProgress(start, count);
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
  const size_t torn = static_cast<size_t>(status.cbFile % IndexEntry::kSize);
  if (rc == kNoError && digest && torn > 0) {
    std::string bytes(torn, '\0');
    size_t got = 0;
    rc = DosRead(&file, bytes.data(), torn, &got);
    if (rc == kNoError && got < torn) rc = kErrorHandleEof;
    if (rc == kNoError) digest->Add(bytes.data(), torn);
    if (rc == kNoError && tail) *tail = std::move(bytes);
  }
  if (rc != kNoError) {
    State.Counters.FaultyCount = 0;
    return rc;
  }
  State.Tables.EntryTable = table;
  State.Tables.EntryMemory = std::move(memory);
  State.Counters.KeptCount = kept;
  State.Tables.IndexRead = true;
  *size = status.cbFile;
  return kNoError;
}

// Frees the EntryTable; nothing is kept then.
void ReleaseEntryTable() {
  State.Tables.EntryMemory = MemBlock{};
  State.Tables.EntryTable = nullptr;
  State.Tables.IndexRead = false;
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

// The "#" line of a run that waits for a writer to close maxfiles.idx.
void TellWaiting() {
  WriteLogFormat(kLogInfo, "Warte        : %s zum Schreiben offen, hoechstens %u Sekunden", kIndex,
                 kLeaseWaitSeconds);
}

// The board may have held maxfiles.idx open through the rename (where no lease kept it off, or a
// writer broke it): what it wrote then went into the old file, whose first read.Size() bytes the
// new index (`made`, `newSize` bytes) was made from. Whole entries appended to it are appended to
// the new index as well, at its end; any other change is kept in the first free of
// maxfiles.idx.late, maxfiles.idx.late.1, ... for the sysop. A write after this look is not
// seen.
void CarryOver(Replacement* index, const ContentDigest& read, const Replacement::NewFile& made,
               uint64_t newSize) {
  using Settled = Replacement::Settled;
  const Settled settled =
      index->Settle(made, newSize, read, IndexEntry::kSize, UINT32_MAX - State.Counters.KeptCount,
                    kLateIndex, nullptr, TellWaiting);
  if (settled.outcome == Settled::kUnchanged) return;
  if (settled.outcome == Settled::kLookFailed) {
    FailOwnFile(kIndex, settled.rc);
    return;
  }
  // The run goes on with the new index as it now stands: with what was carried over, or, after
  // a failure, with as much of it as reached the file; then the old file's bytes are kept.
  if (settled.outcome != Settled::kKept && settled.outcome != Settled::kKeepFailed) {
    LoadUntested(kIndex, State.Counters.FaultyCount);
    WriteLogFormat(kLogInfo, "Nachgetragen : %u Eintraege in %s",
                   static_cast<unsigned>(settled.records), kIndex);
    if (settled.outcome == Settled::kCarriedBoth) {
      State.ExitCode = kExitOwnFileFailed;
      CountFailedFile(kIndex);
      WriteLogFormat(kLogError,
                     "Error File   : %s nach dem Ersetzen auch neu beschrieben, beides behalten",
                     kIndex);
    }
    return;
  }
  if (settled.carryRc != kNoError) {
    LoadUntested(kIndex, State.Counters.FaultyCount);
    FailOwnFile(kIndex, settled.carryRc);
  }
  State.ExitCode = kExitOwnFileFailed;
  CountFailedFile(kIndex);
  if (settled.outcome == Settled::kKept) {
    WriteLogFormat(kLogError, "Error File   : %s nach dem Ersetzen geaendert, alter Stand in %s",
                   kIndex, settled.keptIn.c_str());
  } else {
    WriteLogFormat(kLogError, "Error File   : %s nach dem Ersetzen geaendert", kIndex);
    FailOwnFile(kLateIndex, settled.rc);
  }
}

enum class Replaced { kYes, kFailed, kChanged, kBroken };

// Writes the entries `kept` and the bytes `tail` after them to a new file and renames it over
// maxfiles.idx, held as `index`, keeping the index's owner and permission bits. Right before
// the rename, maxfiles.idx must still hold the bytes that the copy in maxfiles.old was made of
// (`read`): an entry the board added meanwhile would be in neither file after the rename. On any
// failure, on such a change, and on a lease that a writer broke (kBroken: the pass is made
// again), maxfiles.idx stays as it is and the new file is removed. What the board writes into
// the old file from the last look on is looked at after the rename (CarryOver).
Replaced ReplaceIndex(Replacement* index, std::span<const IndexEntry> kept, const std::string& tail,
                      const ContentDigest& read) {
  Replacement::NewFile made;
  ReturnCode rc = CreateScratch(&made);
  const bool created = rc == kNoError;
  if (created) rc = DosWrite(&made.file, kept.data(), kept.size() * IndexEntry::kSize);
  if (created && rc == kNoError) rc = DosWrite(&made.file, tail.data(), tail.size());
  Replacement::Step failed = Replacement::Step::kNone;
  if (created && rc == kNoError) rc = index->Commit(&made, read, nullptr, &failed);
  if (rc != kNoError) {
    if (created) {
      made.file = HFile{};  // closed before its name is removed
      DosDeleteOwnAt(made.at);
    }
    if (failed == Replacement::Step::kBroken) return Replaced::kBroken;
    if (failed == Replacement::Step::kChanged) {
      State.ExitCode = kExitOwnFileFailed;
      CountFailedFile(kIndex);
      WriteLogFormat(kLogError, "Error File   : %s geaendert, nicht ersetzt", kIndex);
      return Replaced::kChanged;
    }
    FailOwnFile(kIndex, rc);
    return Replaced::kFailed;
  }
  // The old index is gone, and a file created from now on may get its inode: the new index
  // takes its place among the files that no output may be.
  ProtectReplaced(index->status().identity, made.identity);
  CarryOver(index, read, made, kept.size() * IndexEntry::kSize + tail.size());
  return Replaced::kYes;
}

// Keeps a copy of the index held as `index` in maxfiles.old: written to a new file beside it,
// with the index's permission bits and group, synced, and renamed into place, so that a file
// that stood there (someone else's, or held open by him) gets no byte of it. `identity` receives
// the copy's; `failed` tells which side a failure concerned.
ReturnCode KeepOldIndex(HFile* index, FileIdentity* identity, CopySide* failed) {
  FileStatus status;
  *failed = CopySide::kSource;
  ReturnCode rc = DosQueryFileInfo(index, &status);
  if (rc != kNoError) return rc;
  *failed = CopySide::kTarget;
  Replacement::NewFile copy;
  if ((rc = CreateScratch(&copy)) != kNoError) return rc;
  *identity = copy.identity;
  rc = GiveOutputStatus(&copy.file, status);
  if (rc == kNoError) rc = DosCopyData(index, &copy.file, status.cbFile, failed);
  if (rc == kNoError) rc = DosResetBuffer(&copy.file);
  const ReturnCode closed = DosClose(&copy.file);
  if (rc == kNoError) rc = closed;
  // The name as it stands, in whatever case, is the one replaced.
  HPlace old;
  FileStatus standing;
  bool stood = false;
  if (rc == kNoError) rc = DosResolve(kOldIndex, &old);
  if (rc == kNoError)
    stood =
        DosQueryStatusAt(&old, &standing, OpenLinks::kRefuse) == kNoError && !standing.symbolicLink;
  if (rc == kNoError) rc = DosMoveAt(copy.at, old, true);
  if (rc != kNoError) {
    DosDeleteOwnAt(copy.at);
    return rc;
  }
  // The file replaced may be gone, and its inode another's from now on: the copy takes its
  // place among the files that no output may be.
  if (stood) ProtectReplaced(standing.identity, *identity);
  return kNoError;
}

// The maxfiles.old that an earlier pass of this run made: a pass made again writes it again.
std::optional<FileIdentity> OwnBackup;

// Checks the maxfiles.old that the copy made: it must not be a files.dat that was missing and
// that its name finds now; such a copy is removed again. Registers it as an output.

ReturnCode CheckBackup(const FileIdentity& identity) {
  if (IsMissingBaseFile(identity, kOldIndex)) {
    DosDelete(kOldIndex);
    return kErrorAccessDenied;
  }
  if (OwnBackup != identity) ProtectOutput(identity);
  OwnBackup = identity;
  return kNoError;
}

// Whether maxfiles.old may be written: it is no file of the base and no other output, or it is
// the copy an earlier pass made.
ReturnCode CheckBackupPath() {
  ReturnCode rc = CheckOutputPath(kOldIndex, kOldIndex);
  FileIdentity there;
  if (rc == kErrorAccessDenied && OwnBackup &&
      DosQueryPathIdentity(kOldIndex, &there) == kNoError && there == *OwnBackup)
    rc = kNoError;
  return rc;
}

// Holds maxfiles.idx in `index` from before the copy to after the last look. A symbolic link there
// is not replaced: the rename would put a file in the link's place and leave the file it leads to
// out of date. Nor is a file with other names or one its owner made read-only. Either is reported,
// and `*refusedAny` set. Returns the open's result.
ReturnCode HoldIndex(Replacement* index, bool lease, bool* refusedAny) {
  const ReturnCode held = index->Open(kIndex, OpenMode::kHoldExisting, lease, TellWaiting);
  const bool link = index->refusal() == Refusal::kLink;
  const bool refused = index->refusal() != Refusal::kNone && !link;
  if (link) {
    State.ExitCode = kExitOwnFileFailed;
    CountFailedFile(kIndex);
    WriteLogFormat(kLogError, "Error File   : %s ist ein Link, nicht ersetzt", kIndex);
  }
  if (refused) FailOwnFile(kIndex, kErrorAccessDenied);
  *refusedAny = link || refused;
  return held;
}

// maxfiles.old must hold a whole, synced copy before maxfiles.idx may change. Without it the
// index is not rebuilt: the run goes on with maxfiles.idx as it stands, every entry kept.
// Without maxfiles.idx (missing, or a directory: `held` is the open's failure) there is nothing
// to go on with, and maxfiles.old stays as it is. A maxfiles.old that is a file of the base is
// not written. Returns the copy's result, with `failed` telling which side a failure concerned.
ReturnCode BackUpIndex(Replacement* index, ReturnCode held, CopySide* failed) {
  *failed = CopySide::kSource;
  ReturnCode copyResult = held;
  if (held == kNoError) {
    *failed = CopySide::kTarget;
    copyResult = CheckBackupPath();
    FileIdentity identity;
    if (copyResult == kNoError) copyResult = KeepOldIndex(index->file(), &identity, failed);
    if (copyResult == kNoError && (copyResult = CheckBackup(identity)) != kNoError)
      *failed = CopySide::kTarget;
  }
  return copyResult;
}

// Bytes after the last whole entry are no entry, but they may be the start of one that the
// board is writing: they stay behind the last entry, and the sysop is told.
void TellPartialEntry(uint64_t oldSize) {
  if (oldSize % IndexEntry::kSize != 0) {
    State.ExitCode = kExitOwnFileFailed;
    CountFailedFile(kIndex);
    WriteLogFormat(kLogError, "Error File   : %s endet mit %u Bytes ohne ganzen Eintrag, behalten",
                   kIndex, static_cast<unsigned>(oldSize % IndexEntry::kSize));
  }
}

// One pass of the rebuild, under a lease on maxfiles.idx where `lease` asks for one and it can be
// had. Returns false when a writer broke the lease before the rename: nothing was replaced, and
// the pass is to be made again.
bool RebuildPass(bool lease) {
  Replacement index;
  bool refusedAny = false;
  const ReturnCode held = HoldIndex(&index, lease, &refusedAny);
  if (held == kNoError) RemoveLeftScratch();
  CopySide failed = CopySide::kSource;
  const ReturnCode copyResult = BackUpIndex(&index, held, &failed);
  // Without a copy, the index is read as it stands, and not held: the open below reads it.
  if (copyResult != kNoError) *index.file() = HFile{};
  const char* source = copyResult == kNoError ? kOldIndex : kIndex;
  HFile file;
  ReturnCode rc = DosOpen(source, OpenMode::kReadExisting, &file);
  if (rc == kNoError && copyResult != kNoError && !refusedAny)
    FailOwnFile(failed == CopySide::kSource ? kIndex : kOldIndex, copyResult);
  uint64_t oldSize = 0;
  ContentDigest read;
  std::string tail;  // the bytes after the last whole entry
  if (rc == kNoError)
    rc = LoadEntries(std::move(file), copyResult == kNoError, &oldSize, &read, &tail);
  // A stop during the tests leaves maxfiles.idx as it is, and the run ends.
  if (rc == kErrorInterrupt) return true;
  // A copy that cannot be read leaves maxfiles.idx as it is: the run goes on with it.
  if (rc != kNoError) {
    FailOwnFile(source, rc);
    *index.file() = HFile{};
    if (source == kOldIndex) LoadUntested(kIndex);
    return true;
  }
  if (copyResult != kNoError) return true;
  TellPartialEntry(oldSize);
  // Nothing dropped: maxfiles.idx holds exactly the kept entries (and the piece after them)
  // already, and stays as it is.
  if (State.Counters.FaultyCount == 0) return true;
  // A maxfiles.idx that was not replaced, because it changed since the copy or for any other
  // reason, stays as it now is, and the run goes on with it as after a copy that could not be
  // made: nothing dropped, and the totals and request.idx are those of the index on disk.
  const std::span<const IndexEntry> kept(State.Tables.EntryTable, State.Counters.KeptCount);
  const Replaced replaced = ReplaceIndex(&index, kept, tail, read);
  if (replaced == Replaced::kBroken) return false;
  if (replaced != Replaced::kYes) {
    *index.file() = HFile{};
    LoadUntested(kIndex);
  }
  return true;
}

}  // namespace

void RebuildIndex() {
  // A writer that broke the lease is let in; the pass is then made again on what it left, with
  // the counts and the table of the pass before undone, at most kLeasePasses times under a
  // lease, then once without.
  const uint32_t faultyProblems = State.Problems.Faulty;
  for (unsigned pass = 0; !RebuildPass(pass < kLeasePasses); ++pass) {
    ReleaseEntryTable();
    State.Counters.FaultyCount = 0;
    State.Problems.Faulty = faultyProblems;
    WriteLogFormat(kLogInfo, "Wiederholt   : %s waehrend des Laufs zum Schreiben geoeffnet",
                   kIndex);
  }
}
