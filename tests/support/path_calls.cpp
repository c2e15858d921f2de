// A copy and a move of files named by path, over the service layer's services on places.
#include "tests/support/path_calls.h"

// Copies and moves files through chains of service calls that stop at the first failure and return
// its code. CopyByPath opens the source and resolves the target before it calls CopyToPlace, which
// refuses an unresolved target. In both, side moves on with the steps, so that it names the file
// concerned when one fails.
ReturnCode CopyToPlace(HFile* source, HPlace* target, FileIdentity* written, CopySide* failed) {
  CopySide side = CopySide::kSource;
  FileStatus status;
  ReturnCode rc = target->isResolved() ? DosQueryFileInfo(source, &status) : kErrorInvalidParameter;
  HFile out;
  OpenAction action = OpenAction::kExisted;
  if (rc == kNoError) {
    side = CopySide::kTarget;
    rc = DosOpenAt(target, OpenMode::kCreateReplace, &out, &action);
  }
  if (rc == kNoError) rc = DosSetFileInfo(&out, status);
  if (rc == kNoError) rc = DosCopyData(source, &out, status.cbFile, &side);
  if (rc == kNoError) rc = DosResetBuffer(&out);
  FileStatus copied;
  if (rc == kNoError) rc = DosQueryFileInfo(&out, &copied);
  // Compares with the size taken before the copy: 60 bytes in the target for a source of 100 end
  // as kErrorHandleEof.
  if (rc == kNoError && copied.cbFile != status.cbFile) rc = kErrorHandleEof;
  if (rc == kNoError && written) *written = copied.identity;
  if (out.isOpen()) {
    const ReturnCode closed = DosClose(&out);
    if (rc == kNoError) rc = closed;
  }
  // action starts as kExisted, so a file is deleted only when the open reported that it created
  // one; a target that was there before stays.
  if (rc != kNoError && action == OpenAction::kCreated) DosDeleteOwnAt(*target);
  if (failed) *failed = rc == kNoError ? CopySide::kNone : side;
  return rc;
}

ReturnCode CopyByPath(const char* source, const char* target, bool replace, CopySide* failed) {
  CopySide side = CopySide::kSource;
  HFile in;
  ReturnCode rc = DosOpen(source, OpenMode::kReadExisting, &in);
  HPlace to;
  if (rc == kNoError) {
    side = CopySide::kTarget;
    rc = DosResolve(target, &to);
  }
  FileStatus existing;
  if (rc == kNoError && !replace &&
      DosQueryStatusAt(&to, &existing, OpenLinks::kRefuse) == kNoError)
    rc = kErrorAccessDenied;
  if (rc == kNoError) rc = CopyToPlace(&in, &to, nullptr, &side);
  if (failed) *failed = rc == kNoError ? CopySide::kNone : side;
  return rc;
}

ReturnCode MoveByPath(const char* from, const char* to) {
  HPlace source, target;
  if (ReturnCode rc = DosResolve(from, &source)) return rc;
  if (ReturnCode rc = DosResolve(to, &target)) return rc;
  FileStatus status;
  if (ReturnCode rc = DosQueryStatusAt(&source, &status, OpenLinks::kRefuse)) return rc;
  // The result is dropped because the target need not exist.
  DosQueryStatusAt(&target, &status, OpenLinks::kRefuse);  // matches the target's case
  return DosMoveAt(source, target, true);
}
