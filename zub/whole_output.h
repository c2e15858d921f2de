// The outputs that are replaced whole (whole_output.cpp): written beside the file they replace
// and renamed over it.
#pragma once

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"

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
