// Replacing a file of the base by a new version written beside it and renamed over it, one way
// for zub's maxfiles.idx and garno's files.dat. The board does not take our locks and may write
// the file at any moment. Where the kernel lets us (the running user owns the file, or has the
// capability to lease it), the file is held under a read lease from the first read to the last
// look: the board's opens for writing wait while it is held, a writer that wants in is let in at
// once and the run knows of it (the pass is then made again), and a file under a lease that held
// is replaced without being read again. Without a lease it is replaced only while it still holds
// the bytes that were read, whatever its clocks say, and what the board wrote into the old file
// around the rename is carried over into the new one, or kept in a file of its own that nothing
// overwrites.
//
// The steps, in order: Open (the file and its place, refused when a rename would do harm, and
// its lease); CreateFirstFree for the new version, which the caller writes; Commit (sync, bits,
// close, check, rename); then Settle (the last look at the old file, and the carry-over or the
// copy kept late for what it shows).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "common/base/content_digest.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"

// How long a run waits for a writer that holds the file open to close it, before it goes on
// without the lease: long enough for the board's bursts (it holds a file for tens of
// milliseconds), short enough for a board that keeps one open to cost only this.
inline constexpr unsigned kLeaseWaitSeconds = 5;

// How many passes a run makes under leases that writers break, before one without a lease.
inline constexpr unsigned kLeasePasses = 4;

// What the n-th of a name's free names adds to it: nothing, then ".1", ".2", ... (the names of
// a file kept beside another, which is never overwritten, and of a new file beside one kept).
std::string FreeNameSuffix(unsigned n);

// Why a file is not replaced, besides a failing call.
enum class Refusal {
  kNone,
  kLink,        // a symbolic link: the rename would replace the link and leave its target behind
  kOtherNames,  // hard links: the other names would keep the old bytes
  kReadOnly,    // its owner took away his write bit: his word that it stays as it is
};

class Replacement {
 public:
  // Finds the place of `path` and opens the file there in `mode` (kReadExisting or
  // kHoldExisting), never through a symbolic link, and asks its status. Returns 0, or the code of
  // the failure; a file that is there but may not be replaced gives kErrorAccessDenied with
  // refusal() telling why, and stays open for reading.
  // With `lease`, the file is held under a read lease (opened for reading only); where a writer
  // holds it open, `waiting` is called once and the run waits for it up to kLeaseWaitSeconds.
  // Where no lease can be had, the file is opened in `mode` as without one.
  ReturnCode Open(const char* path, OpenMode mode, bool lease = false,
                  const std::function<void()>& waiting = {});

  // Whether the open took a lease, and whether it still holds with no writer let in since.
  bool leased() const { return leased_; }
  bool Unbroken();

  Refusal refusal() const { return refusal_; }
  HFile* file() { return &file_; }
  const FileStatus& status() const { return status_; }
  const HPlace& place() const { return place_; }

  // Right before the rename: whether the file still is what was read. Under a lease that held,
  // nobody can have written it; else its bytes are read again through the held handle and must
  // be those `read` was made of, byte for byte whatever the clocks say (a clock that ticks
  // coarsely hides a rewrite of the same size from the times, not from the bytes). Its name must
  // still lead to it, with one name and its owner's write bit. Returns 0 with `*changed` telling,
  // or the code of a failing call.
  ReturnCode StillAsRead(const ContentDigest& read, bool* changed);

  // The new version is created at the first free of `count` names in the directory of
  // `base`, `nameOf(0)`, `nameOf(1)`, ... (nothing that has a name is overwritten): with no
  // permission bits until Commit gives it the old file's. A name that a killed run left taken
  // (`leftOver` says so of what is there, given its name as it is there, which may differ in
  // case) is freed and taken. `accept`, when given, may refuse a file just created with
  // kErrorFileExists or kErrorAccessDenied (then it goes, and the next name is tried). Returns 0
  // with `made` telling the open file, its place, the number of its name and its identity;
  // kErrorFileExists when every name is taken.
  struct NewFile {
    HFile file;
    HPlace at;
    unsigned taken = 0;
    FileIdentity identity;
  };
  static ReturnCode CreateFirstFree(
      const HPlace& base, unsigned count, const std::function<std::string(unsigned)>& nameOf,
      const std::function<bool(const HPlace&, const FileStatus&)>& leftOver,
      const std::function<ReturnCode(const FileIdentity&)>& accept, NewFile* made);

  // Puts the new version in the file's place, in this order: synced, given the old file's
  // permission bits (and owner in a run as root), closed, `beforeCheck` (when given), the check
  // that the file is as read (StillAsRead), and the rename. A lease broken before the check
  // stops it there: the writer is in, and the pass is to be made again. Returns 0, or the code
  // of the failing step with `*failed` naming it; kErrorSharingViolation for kChanged and
  // kBroken. The old file stays open for Settle; the new one is closed.
  enum class Step { kNone, kSync, kBits, kClose, kBeforeCheck, kCheck, kChanged, kBroken, kRename };
  ReturnCode Commit(NewFile* made, const ContentDigest& read,
                    const std::function<ReturnCode()>& beforeCheck, Step* failed);

  // Renames the new version at `scratch` over the file, on the held directories, and makes the
  // rename durable. The old file stays open for LookAgain.
  ReturnCode Rename(const HPlace& scratch);

  // After the rename: whether the old file needs its last look (not under a lease that held
  // through the rename); when it does, waits until no writer holds it (a lease on it can be had)
  // for up to kLeaseWaitSeconds, calling `waiting` once before it waits.
  bool NeedsLook(const std::function<void()>& waiting = {});

  // What the old file holds now, after the rename, read once more through the held handle.
  struct Look {
    uint64_t size = 0;       // its size now
    bool sameStart = false;  // its first read.Size() bytes are still those that were read
    bool changed = false;    // it is no longer exactly the bytes read
  };
  ReturnCode LookAgain(const ContentDigest& read, Look* look);

  // Reads the old file's bytes from `from` to its end into `bytes`.
  ReturnCode ReadOld(uint64_t from, std::string* bytes);

  // Carries records that the board appended to the old file over into the new file, which now
  // has the name and is `written` (its identity), and was left with `expectedSize` bytes:
  // `piece` replaces its last piece.size() bytes (the start of a record that the old file held in
  // part, which the new file holds as it was read), and `added` is appended at its current end,
  // through an append open: never over what another writer put there. `*newChanged` tells
  // whether the new file had grown or shrunk meanwhile (then both writers' records are there).
  // Everything is synced before this returns.
  ReturnCode CarryOver(const FileIdentity& written, uint64_t expectedSize,
                       std::span<const uint8_t> piece, std::span<const uint8_t> added,
                       bool* newChanged);

  // Keeps every byte of the old file for the sysop under the first free name of the path
  // `late`, `late`.1, `late`.2, ... (a name that exists is never overwritten): written into
  // `copy`, a file this run created empty at `copyAt`, synced, closed and renamed to that name
  // without replacing anything. `*keptIn` receives the path that holds them. On a failure the
  // copy is removed again.
  ReturnCode KeepOld(HFile* copy, const HPlace& copyAt, const std::string& late,
                     std::string* keptIn);

  // The settling after the rename, for a file of records of `recordLength` bytes of which the
  // new version (`made`, `newSize` bytes) was made from `read`: the last look where one is
  // needed; whole records that the board appended to the old file carried over (each passed
  // through `convert` first, which may change it; at most `maxRecords` of them); any other
  // change kept in the first free of `late`, `late`.1, ..., written under the new version's
  // former name. `waiting` as for NeedsLook.
  struct Settled {
    enum Outcome {
      kUnchanged,    // nothing to do
      kLookFailed,   // the last look failed (rc)
      kCarried,      // `records` carried over
      kCarriedBoth,  // carried over, but the board wrote the new file too: both writes kept
      kKept,         // the old file's bytes kept in keptIn
      kKeepFailed,   // they could not be kept (rc)
    } outcome = kUnchanged;
    ReturnCode rc = kNoError;
    ReturnCode carryRc = kNoError;  // not 0: a carry-over of `records` failed before the copy
    uint64_t records = 0;
    std::string keptIn;
  };
  Settled Settle(const NewFile& made, uint64_t newSize, const ContentDigest& read,
                 uint32_t recordLength, uint64_t maxRecords, const std::string& late,
                 const std::function<void(uint8_t*)>& convert,
                 const std::function<void()>& waiting = {});

 private:
  HPlace place_;
  HFile file_;
  FileStatus status_;
  Refusal refusal_ = Refusal::kNone;
  bool leased_ = false;
};
