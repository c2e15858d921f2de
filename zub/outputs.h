// The files that no output of the run may be, and the opens of the run's outputs (outputs.cpp).
#pragma once

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"

// Learns the identities of area.dat, maxfiles.idx, maxfiles.old, request.idx and every
// files.dat that the area table names: one query each, before the first output is opened.
void ProtectBaseFiles();

// Adds an output of the run to the files that no later output may be.
void ProtectOutput(const FileIdentity& identity);
// A protected file was replaced by a rename: `now` takes the place of `old`, whose inode is
// free for the next file created.
void ProtectReplaced(const FileIdentity& old, const FileIdentity& now);

// Whether the file `identity`, which the run has just created, is one of the base's files: one
// that was missing and whose path finds the new file now (another case of its name, say).
// `self`: the fixed output being created (maxfiles.old), which may be the file its own name
// finds.
bool IsMissingBaseFile(const FileIdentity& identity, const char* self = nullptr);

// Whether the existing file `path` may be written as an output (as the fixed output `self`,
// when given): 0 when it is missing or is no file of the base and no other output;
// kErrorAccessDenied when it is one; or the code of a query that failed (what cannot be asked
// is not written).
ReturnCode CheckOutputPath(const char* path, const char* self = nullptr);

// An output that is replaced whole (request.idx, the report): written under a scratch name beside
// the file it replaces and renamed over it only when complete, so that until then the earlier
// file stays exactly as it was. A trusted symbolic link at the name is followed, and the file it
// leads to is the one replaced (in its own directory); the link stays. What stands at the name
// must be one that the run may replace: a regular file with one name and its owner's write bit,
// and none of the base's files or the run's other outputs. An output that goes away begun but
// not committed is removed, without a word. It moves and is never copied.
class WholeOutput {
 public:
  WholeOutput() = default;
  WholeOutput(WholeOutput&&) = default;
  WholeOutput& operator=(WholeOutput&& other) noexcept;
  WholeOutput(const WholeOutput&) = delete;
  WholeOutput& operator=(const WholeOutput&) = delete;
  ~WholeOutput() { Abandon(); }

  // Begins the output `path` (as the fixed output `self`, when given): checks what stands there
  // and creates the scratch file beside it. Returns 0 with file() open for writing, or the
  // failure code with nothing made. Reads the protected files only, so the report writer's
  // thread may begin its report while the main thread waits.
  ReturnCode Begin(const char* path, const char* self = nullptr);
  bool begun() const { return made_; }
  HFile* file() { return &file_; }

  // Gives the scratch file the permission bits and group of maxfiles.idx (never more open), syncs
  // it when `durable`, closes it, checks once more what stands at the name and renames the file
  // over it; the rename is synced in the directory. Returns 0, or the failure code with the
  // earlier file as it was and the scratch file removed. On the main thread.
  ReturnCode Commit(bool durable);

  // Removes the scratch file: the earlier file stays as it was.
  void Abandon();

 private:
  ReturnCode CheckTarget(FileIdentity* replaced, bool* exists);

  bool made_ = false;  // the scratch file is there and not yet renamed
  const char* self_ = nullptr;
  HPlace target_;
  HPlace scratch_;
  HFile file_;
};

// Opens `path` in `mode` as one of the run's outputs (request.idx, the run log, the report),
// unless it is one of the base's own files or another output: such a path is refused with
// kErrorAccessDenied, and a file that the open created for it is removed again. Returns 0 with
// `file` open and `identity` set, or the failure code with `file` not open. Reads the protected
// files only: the report writer's thread opens its report here while the main thread waits.
ReturnCode OpenOutput(const char* path, OpenMode mode, HFile* file, FileIdentity* identity,
                      const char* self = nullptr);
