// The run's two outputs, the run log and the duplicate report, are opened here. Their paths come
// from the command line, and one typo there must not destroy the base: a path that leads to one
// of the base's own files (area.dat, maxfiles.idx, maxfiles.old, request.idx) or to the run's
// other output counts as a path that cannot be opened. The same file is the same device and
// inode, so another case, another way to it or a link to it is caught as well. The rebuild's
// file for the new index needs no check: it is created under a name that no file has, and it is
// gone before the report is opened.
#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

constexpr const char* kBaseFiles[] = {"area.dat", "maxfiles.idx", "maxfiles.old", "request.idx"};

bool IsMissing(ReturnCode rc) {
  return rc == kErrorFileNotFound || rc == kErrorPathNotFound;
}

// Whether `identity` is that of a base file, or of `other` when given. A base file that is there
// but cannot be asked counts as taken: nothing is risked on what was not learned.
bool IsTaken(const FileIdentity& identity, const FileIdentity* other) {
  if (other && identity == *other) return true;
  for (const char* path : kBaseFiles) {
    FileIdentity base;
    ReturnCode rc = DosQueryPathIdentity(path, &base);
    if (rc == kNoError ? base == identity : !IsMissing(rc)) return true;
  }
  return false;
}

}  // namespace

ReturnCode OpenOutput(const char* path, OpenMode mode, const FileIdentity* other, HFile* file,
                      FileIdentity* identity) {
  // An existing file is checked before the open, which may empty it.
  FileIdentity existing;
  ReturnCode asked = DosQueryPathIdentity(path, &existing);
  if (asked != kNoError && !IsMissing(asked)) return asked;
  if (asked == kNoError && IsTaken(existing, other)) return kErrorAccessDenied;
  OpenAction action = OpenAction::kExisted;
  if (ReturnCode rc = DosOpen(path, mode, file, &action)) return rc;
  // A file created just now is checked again: a base file that is missing would have found it
  // by its name in another case (MAXFILES.OLD for maxfiles.old). It is removed, being ours.
  ReturnCode rc = DosQueryFileIdentity(file, identity);
  if (rc == kNoError && !IsTaken(*identity, other)) return kNoError;
  DosClose(file);
  if (action == OpenAction::kCreated) DosDelete(path);
  return rc != kNoError ? rc : kErrorAccessDenied;
}
