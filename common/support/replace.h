// Replacing a file of the base by a new version written beside it and renamed over it, one way
// for zub's maxfiles.idx and garno's files.dat. The board does not take our locks and may write
// the file at any moment, so the file is held from the first read to the last look: it is
// replaced only while it still holds the bytes that were read, whatever its clocks say, and what
// the board wrote into the old file around the rename is carried over into the new one, or kept
// in a file of its own that nothing overwrites.
//
// The steps, in order: Open (the file and its place, refused when a rename would do harm); the
// caller reads the file and writes its new version under a scratch name; StillAsRead and Rename;
// then LookAgain at the old file, and CarryOver or KeepOld for what it shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/base/content_digest.h"
#include "common/os/os.h"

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
  ReturnCode Open(const char* path, OpenMode mode);

  Refusal refusal() const { return refusal_; }
  HFile* file() { return &file_; }
  const FileStatus& status() const { return status_; }
  const HPlace& place() const { return place_; }

  // Right before the rename: whether the file still is what was read. Its bytes are read again
  // through the held handle and must be those `read` was made of, byte for byte whatever the
  // clocks say (a clock that ticks coarsely hides a rewrite of the same size from the times, not
  // from the bytes); its name must still lead to it, with one name and its owner's write bit.
  // Returns 0 with `*changed` telling, or the code of a failing call.
  ReturnCode StillAsRead(const ContentDigest& read, bool* changed);

  // Renames the new version at `scratch` over the file, on the held directories, and makes the
  // rename durable. The old file stays open for LookAgain.
  ReturnCode Rename(const HPlace& scratch);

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

 private:
  HPlace place_;
  HFile file_;
  FileStatus status_;
  Refusal refusal_ = Refusal::kNone;
};
