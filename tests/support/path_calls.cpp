// A copy and a move of files named by path, over the service layer's services on places.
#include "tests/support/path_calls.h"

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
  if (rc == kNoError) rc = DosCopyFrom(&in, &to, nullptr, &side);
  if (failed) *failed = rc == kNoError ? CopySide::kNone : side;
  return rc;
}

ReturnCode MoveByPath(const char* from, const char* to) {
  HPlace source, target;
  if (ReturnCode rc = DosResolve(from, &source)) return rc;
  if (ReturnCode rc = DosResolve(to, &target)) return rc;
  FileStatus status;
  if (ReturnCode rc = DosQueryStatusAt(&source, &status, OpenLinks::kRefuse)) return rc;
  DosQueryStatusAt(&target, &status, OpenLinks::kRefuse);  // matches the target's case
  return DosMoveAt(source, target, true);
}
