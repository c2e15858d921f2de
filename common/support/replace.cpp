// The replace of a file of the base (replace.h): held, checked byte for byte, renamed on the held
// directory, and what the board wrote late carried over or kept.
#include "common/support/replace.h"

#include <algorithm>
#include <vector>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/os/places.h"

namespace {

// Bytes read at a time when a file is read again to compare or keep it.
constexpr size_t kLookBlock = 256 * 1024;

// The owner's write bit: a file without it is not replaced, also by root, whom the system would
// let write it.
constexpr uint32_t kOwnerWrite = 0200;

Refusal RefusalOf(const FileStatus& status) {
  if (status.symbolicLink) return Refusal::kLink;
  if (HasOtherNames(status)) return Refusal::kOtherNames;
  if ((status.permissions & kOwnerWrite) == 0) return Refusal::kReadOnly;
  return Refusal::kNone;
}

// Reads `file` from `from` in blocks, up to `limit` bytes or its end, whichever comes first, and
// hands each block to `take`; one sequential pass.
template <class Take>
ReturnCode ReadBlocks(HFile* file, uint64_t from, uint64_t limit, Take take) {
  std::vector<uint8_t> block(kLookBlock);
  DosSetFilePtr(file, from);
  for (uint64_t done = 0; done < limit;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), limit - done));
    size_t got = 0;
    if (ReturnCode rc = DosRead(file, block.data(), want, &got)) return rc;
    take(block.data(), got);
    done += got;
    if (got < want) break;
  }
  return kNoError;
}

// Adds the bytes of `file` from its start, up to `limit` or its end, to `digest`.
ReturnCode DigestFile(HFile* file, uint64_t limit, ContentDigest* digest) {
  return ReadBlocks(file, 0, limit,
                    [digest](const uint8_t* bytes, size_t count) { digest->Add(bytes, count); });
}

}  // namespace

ReturnCode Replacement::Open(const char* path, OpenMode mode, bool lease,
                             const std::function<void()>& waiting) {
  refusal_ = Refusal::kNone;
  leased_ = false;
  if (ReturnCode rc = DosResolve(path, &place_)) return rc;
  // A lease needs the file open for reading only; the open in `mode` comes where none is had.
  ReturnCode rc = DosOpenAt(&place_, lease ? OpenMode::kReadExisting : mode, &file_, nullptr,
                            OpenLinks::kRefuse);
  // A refused open may be a link at the name: told as such.
  FileStatus named;
  if (rc == kErrorAccessDenied &&
      DosQueryStatusAt(&place_, &named, OpenLinks::kRefuse) == kNoError && named.symbolicLink) {
    refusal_ = Refusal::kLink;
    return rc;
  }
  if (rc == kNoError) rc = DosQueryFileInfo(&file_, &status_);
  if (rc == kNoError && (refusal_ = RefusalOf(status_)) != Refusal::kNone) rc = kErrorAccessDenied;
  if (rc != kNoError || !lease) return rc;
  leased_ = DosTakeLease(&file_, kLeaseWaitSeconds * 1000, waiting) == kNoError;
  // A writer waited for may have changed the file: it is asked again.
  if (leased_ || mode == OpenMode::kReadExisting) {
    rc = DosQueryFileInfo(&file_, &status_);
    if (rc == kNoError && (refusal_ = RefusalOf(status_)) != Refusal::kNone)
      rc = kErrorAccessDenied;
    return rc;
  }
  // Without a lease, as without one asked: opened in `mode`, and asked again.
  rc = DosOpenAt(&place_, mode, &file_, nullptr, OpenLinks::kRefuse);
  if (rc == kNoError) rc = DosQueryFileInfo(&file_, &status_);
  if (rc == kNoError && (refusal_ = RefusalOf(status_)) != Refusal::kNone) rc = kErrorAccessDenied;
  return rc;
}

bool Replacement::Unbroken() {
  return leased_ && DosLeaseUnbroken(&file_);
}

ReturnCode Replacement::StillAsRead(const ContentDigest& read, bool* changed) {
  *changed = true;
  // Under a lease that held, no writer has had the file open since it was read.
  if (!Unbroken()) {
    ContentDigest now;
    if (ReturnCode rc = DigestFile(&file_, UINT64_MAX, &now)) return rc;
    if (now.Size() != read.Size() || now.Value() != read.Value()) return kNoError;
  }
  // The name must still lead to the file held, as it was: one name, and its owner's write bit.
  FileStatus named;
  if (ReturnCode rc = DosQueryStatusAt(&place_, &named, OpenLinks::kRefuse)) return rc;
  *changed = named.identity != status_.identity || named.permissions != status_.permissions ||
             RefusalOf(named) != Refusal::kNone;
  return kNoError;
}

ReturnCode Replacement::CreateFirstFree(
    const HPlace& base, unsigned count, const std::function<std::string(unsigned)>& nameOf,
    const std::function<bool(const HPlace&, const FileStatus&)>& leftOver,
    const std::function<ReturnCode(const FileIdentity&)>& accept, NewFile* made) {
  ReturnCode rc = kErrorFileExists;
  for (unsigned n = 0; n < count; ++n) {
    made->taken = n;
    made->at = base.Sibling(nameOf(n));
    // The exclusive create decides; only a name that is taken is looked at.
    auto create = [made] {
      return DosOpenAt(&made->at, OpenMode::kCreateNew, &made->file, nullptr, OpenLinks::kRefuse);
    };
    rc = create();
    // The name as it is there (a name in another case matches it); taken when it is freed.
    FileStatus there;
    HPlace named = made->at;
    if (rc == kErrorFileExists && leftOver &&
        DosQueryStatusAt(&named, &there, OpenLinks::kRefuse) == kNoError &&
        leftOver(named, there) && DosDeleteOwnAt(named) == kNoError) {
      made->at = named;
      rc = create();
    }
    if (rc == kErrorFileExists) continue;  // kept there, or taken meanwhile: the next name
    if (rc != kNoError) return rc;
    rc = DosQueryFileIdentity(&made->file, &made->identity);
    if (rc == kNoError && accept) rc = accept(made->identity);
    if (rc == kNoError) return kNoError;
    // Given up: closed before its name is removed.
    made->file = HFile{};
    DosDeleteOwnAt(made->at);
    if (rc != kErrorFileExists && rc != kErrorAccessDenied) return rc;
  }
  return rc;
}

ReturnCode Replacement::Commit(NewFile* made, const ContentDigest& read,
                               const std::function<ReturnCode()>& beforeCheck, Step* failed) {
  // The data must be on the disk before the rename gives it the name: otherwise a crash could
  // leave the name on a file whose bytes never arrived.
  *failed = Step::kSync;
  if (ReturnCode rc = DosResetBuffer(&made->file)) return rc;
  // The old file's permission bits, and its owner and group in a run as root.
  *failed = Step::kBits;
  if (ReturnCode rc = DosSetFileInfo(&made->file, status_)) return rc;
  // A close that fails may mean that written bytes did not reach the file: it is not renamed.
  *failed = Step::kClose;
  if (ReturnCode rc = DosClose(&made->file)) return rc;
  *failed = Step::kBeforeCheck;
  if (beforeCheck)
    if (ReturnCode rc = beforeCheck()) return rc;
  // A writer let in under the lease may be writing the file: the pass is made again.
  *failed = Step::kBroken;
  if (leased_ && !Unbroken()) return kErrorSharingViolation;
  *failed = Step::kCheck;
  bool changed = false;
  if (ReturnCode rc = StillAsRead(read, &changed)) return rc;
  *failed = Step::kChanged;
  if (changed) return kErrorSharingViolation;
  *failed = Step::kRename;
  if (ReturnCode rc = Rename(made->at)) return rc;
  *failed = Step::kNone;
  return kNoError;
}

bool Replacement::NeedsLook(const std::function<void()>& waiting) {
  if (!leased_) return true;
  const bool held = DosLeaseUnbroken(&file_);
  DosReleaseLease(&file_);
  leased_ = false;
  if (held) return false;
  // A writer was let in around the rename: it may still be writing into the old file, which is
  // looked at once it has closed it (a lease can be had again).
  if (DosTakeLease(&file_, kLeaseWaitSeconds * 1000, waiting) == kNoError) DosReleaseLease(&file_);
  return true;
}

ReturnCode Replacement::Rename(const HPlace& scratch) {
  // rename() replaces atomically: at every moment the name holds the old or the new file, never
  // neither; the layer syncs the directory, so that the rename lasts a crash.
  return DosMoveAt(scratch, place_, true);
}

ReturnCode Replacement::LookAgain(const ContentDigest& read, Look* look) {
  *look = Look{};
  // The bytes first and the size last: what is appended while they are compared still counts.
  ContentDigest start;
  if (ReturnCode rc = DigestFile(&file_, read.Size(), &start)) return rc;
  FileStatus now;
  if (ReturnCode rc = DosQueryFileInfo(&file_, &now)) return rc;
  look->size = now.cbFile;
  look->sameStart = start.Size() == read.Size() && start.Value() == read.Value();
  look->changed = !look->sameStart || look->size != read.Size();
  return kNoError;
}

ReturnCode Replacement::ReadOld(uint64_t from, std::string* bytes) {
  bytes->clear();
  return ReadBlocks(&file_, from, UINT64_MAX, [bytes](const uint8_t* block, size_t count) {
    bytes->append(reinterpret_cast<const char*>(block), count);
  });
}

namespace {

// Opens the file at `place` in `mode` and checks that it is the file `written`.
ReturnCode OpenWritten(HPlace place, OpenMode mode, const FileIdentity& written, HFile* file,
                       FileStatus* status) {
  ReturnCode rc = DosOpenAt(&place, mode, file, nullptr, OpenLinks::kRefuse);
  if (rc == kNoError) rc = DosQueryFileInfo(file, status);
  if (rc == kNoError && status->identity != written) rc = kErrorSharingViolation;
  return rc;
}

// Writes and syncs `bytes` through `file`, and closes it.
ReturnCode WriteAndClose(HFile* file, std::span<const uint8_t> bytes) {
  ReturnCode rc = DosWrite(file, bytes.data(), bytes.size());
  if (rc == kNoError) rc = DosResetBuffer(file);
  const ReturnCode closed = DosClose(file);
  return rc != kNoError ? rc : closed;
}

}  // namespace

ReturnCode Replacement::CarryOver(const FileIdentity& written, uint64_t expectedSize,
                                  std::span<const uint8_t> piece, std::span<const uint8_t> added,
                                  bool* newChanged) {
  *newChanged = false;
  // The new file is reached by the name it took: it must still be the file that was written.
  HFile file;
  FileStatus now;
  // The piece lies within the bytes this run wrote: rewritten in place.
  if (!piece.empty()) {
    ReturnCode rc = OpenWritten(place_, OpenMode::kHoldExisting, written, &file, &now);
    if (rc == kNoError) rc = DosSetFilePtr(&file, expectedSize - piece.size());
    if (rc == kNoError) rc = WriteAndClose(&file, piece);
    if (rc != kNoError) return rc;
  }
  // An append open writes at the end, wherever another writer left it.
  if (ReturnCode rc = OpenWritten(place_, OpenMode::kAppendOrCreate, written, &file, &now))
    return rc;
  *newChanged = now.cbFile != expectedSize;
  return WriteAndClose(&file, added);
}

std::string FreeNameSuffix(unsigned n) {
  std::string suffix;
  if (n > 0) suffix.append(1, '.').append(std::to_string(n));
  return suffix;
}

ReturnCode Replacement::KeepOld(HFile* copy, const HPlace& copyAt, const std::string& late,
                                std::string* keptIn) {
  FileStatus now;
  ReturnCode rc = DosQueryFileInfo(&file_, &now);
  if (rc == kNoError) rc = DosCopyData(&file_, copy, now.cbFile);
  if (rc == kNoError) rc = DosSetFileInfo(copy, status_);
  if (rc == kNoError) rc = DosResetBuffer(copy);
  const ReturnCode closed = DosClose(copy);
  if (rc == kNoError) rc = closed;
  // The first free name takes the copy; a name that another file took meanwhile is passed over.
  HPlace lateAt;
  if (rc == kNoError) rc = DosResolve(late.c_str(), &lateAt);
  constexpr unsigned kMaxLate = 1000;
  ReturnCode moved = kErrorFileExists;
  for (unsigned n = 0; rc == kNoError && moved == kErrorFileExists && n < kMaxLate; ++n) {
    const std::string suffix = FreeNameSuffix(n);
    moved = DosMoveAt(copyAt, lateAt.Sibling(lateAt.name() + suffix), false);
    if (moved == kNoError) *keptIn = late + suffix;
  }
  if (rc == kNoError) rc = moved;
  if (rc != kNoError) DosDeleteOwnAt(copyAt);
  return rc;
}

Replacement::Settled Replacement::Settle(const NewFile& made, uint64_t newSize,
                                         const ContentDigest& read, uint32_t recordLength,
                                         uint64_t maxRecords, const std::string& late,
                                         const std::function<void(uint8_t*)>& convert,
                                         const std::function<void()>& waiting) {
  Settled settled;
  if (!NeedsLook(waiting)) return settled;
  Look look;
  if ((settled.rc = LookAgain(read, &look)) != kNoError) {
    settled.outcome = Settled::kLookFailed;
    return settled;
  }
  if (!look.changed) return settled;
  // Only whole records appended can be carried over: not bytes changed within what was read,
  // nor a file cut short, nor a piece of a record. They start where the last whole record read
  // ends: a piece of a record at the end of what was read is the start of the first of them,
  // which the new version holds already, as read.
  const uint64_t wholeEnd = read.Size() - read.Size() % recordLength;
  std::string records;
  const bool whole = look.sameStart && look.size > read.Size() &&
                     ReadOld(wholeEnd, &records) == kNoError && !records.empty() &&
                     records.size() % recordLength == 0 &&
                     records.size() / recordLength <= maxRecords;
  if (whole) {
    const size_t piece = static_cast<size_t>(read.Size() - wholeEnd);
    const std::string before = records.substr(0, piece);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(records.data());
    if (convert)
      for (size_t at = 0; at < records.size(); at += recordLength) convert(bytes + at);
    // The piece is rewritten only where the conversion changed it.
    const bool pieceChanged = records.compare(0, piece, before) != 0;
    bool newChanged = false;
    settled.carryRc =
        CarryOver(made.identity, newSize, std::span<const uint8_t>(bytes, pieceChanged ? piece : 0),
                  std::span<const uint8_t>(bytes + piece, records.size() - piece), &newChanged);
    settled.records = records.size() / recordLength;
    if (settled.carryRc == kNoError) {
      settled.outcome = newChanged ? Settled::kCarriedBoth : Settled::kCarried;
      return settled;
    }
  }
  // The copy is written under the new version's former name, free again since the rename.
  HFile copy;
  HPlace copyAt = made.at;
  settled.rc = DosOpenAt(&copyAt, OpenMode::kCreateNew, &copy, nullptr, OpenLinks::kRefuse);
  if (settled.rc == kNoError) settled.rc = KeepOld(&copy, copyAt, late, &settled.keptIn);
  settled.outcome = settled.rc == kNoError ? Settled::kKept : Settled::kKeepFailed;
  return settled;
}
