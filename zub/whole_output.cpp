// The outputs that are replaced whole: a scratch file beside the target, checked again and
// renamed over it when complete.
#include "zub/whole_output.h"

#include <utility>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/os/places.h"
#include "zub/outputs.h"
#include "zub/run_state.h"
#include "zub/scratch.h"

WholeOutput& WholeOutput::operator=(WholeOutput&& other) noexcept {
  if (this != &other) {
    Abandon();
    made_ = std::exchange(other.made_, false);
    self_ = other.self_;
    target_ = std::move(other.target_);
    scratch_ = std::move(other.scratch_);
    file_ = std::move(other.file_);
  }
  return *this;
}

// What stands at the name now must be missing, or a regular file that the run may replace: one
// name (the rename would leave the others with the old bytes), its owner's write bit (his word
// that it stays), and none of the base's files or another output. Its identity goes to
// `replaced`. Asked on the name in the held directory, without following a link (the rename
// replaces what has the name, whatever it is).
ReturnCode WholeOutput::CheckTarget(FileIdentity* replaced, bool* exists) {
  *exists = false;
  if (State.Base.Unknown) return ReturnCode(kErrorAccessDenied, kCauseKept);
  FileStatus status;
  ReturnCode rc = DosQueryStatusAt(&target_, &status, OpenLinks::kRefuse);
  if (rc == kErrorFileNotFound) return kNoError;
  if (rc != kNoError) return rc;
  *exists = true;
  *replaced = status.identity;
  if (status.symbolicLink) return ReturnCode(kErrorAccessDenied, kCauseLink);
  if (!status.regular) return ReturnCode(kErrorAccessDenied, kCauseNoFile);
  if (HasOtherNames(status)) return ReturnCode(kErrorAccessDenied, kCauseOtherNames);
  if ((status.permissions & 0200) == 0) return ReturnCode(kErrorAccessDenied, kCauseReadOnly);
  if (IsTaken(status.identity, self_)) return ReturnCode(kErrorAccessDenied, kCauseKept);
  return kNoError;
}

ReturnCode WholeOutput::Begin(const char* path, const char* self) {
  Abandon();
  self_ = self;
  FileIdentity replaced;
  bool exists = false;
  ReturnCode rc = DosResolveTarget(path, &target_);
  if (rc == kNoError) rc = CheckTarget(&replaced, &exists);
  if (rc == kNoError) rc = CreateScratchAt(target_, false, &file_, &scratch_);
  made_ = rc == kNoError;
  return rc;
}

ReturnCode WholeOutput::Commit(bool durable) {
  if (!made_) return kErrorInvalidHandle;
  FileStatus status;
  FileIdentity identity, replaced;
  bool exists = false;
  ReturnCode rc = OutputStatus(&file_, &status);
  if (rc == kNoError) rc = GiveOutputStatus(&file_, status);
  // Synced before the rename: a crash must find the name on the old bytes or on all the new.
  if (rc == kNoError && durable) rc = DosResetBuffer(&file_);
  if (rc == kNoError) rc = DosQueryFileIdentity(&file_, &identity);
  if (file_.isOpen()) {
    const ReturnCode closed = DosClose(&file_);
    if (rc == kNoError) rc = closed;
  }
  if (rc == kNoError) rc = CheckTarget(&replaced, &exists);
  // The rename replaces the earlier file in one step and syncs the directory.
  if (rc == kNoError) rc = DosMoveAt(scratch_, target_, true);
  if (rc != kNoError) {
    Abandon();
    return rc;
  }
  made_ = false;
  // The earlier file is gone, and a file created from now on may get its inode.
  if (exists) ProtectReplaced(replaced, identity);
  ProtectOutput(identity);
  return kNoError;
}

void WholeOutput::Abandon() {
  file_ = HFile{};
  if (!made_) return;
  made_ = false;
  DosDeleteOwnAt(scratch_);
}
