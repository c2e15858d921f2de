// The run's outputs (maxfiles.old, the new index, request.idx, the run log, the report and their
// fall-backs) never land on a file that the run reads or on another output. The paths of the
// log and the report come from the command line, the fixed names may be links, and an area's
// files.dat may lie anywhere: a typo or a stray link must not destroy the base. The same file is
// the same device and inode, so another case, another way to it or a link of either kind to it
// is caught as well. The base's files are asked once per run, one query per area; a file that
// an output is checked against later is compared by identity, without a system call.
#include "zub/outputs.h"

#include <string_view>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/identity.h"
#include "common/os/names.h"
#include "common/os/places.h"
#include "common/support/console.h"
#include "common/support/format.h"
#include "zub/run_state.h"

namespace {

bool IsMissing(ReturnCode rc) {
  return rc == kErrorFileNotFound || rc == kErrorPathNotFound;
}

// Asks the identity of the base file `path`; `output` names the fixed output it is. `mustLearn`:
// a file that is there but cannot be asked makes every output count as taken (nothing is risked
// on what was not learned), the log among them, so the failure is told on the console and fails
// the run. A files.dat that cannot be asked cannot be read by the run either, and is passed over.
void Protect(const char* path, const char* output, bool mustLearn) {
  FileIdentity identity;
  ReturnCode rc = DosQueryPathIdentity(path, &identity);
  // A link that another user planted leads to nothing the run reads or writes: every open of
  // that name refuses it as this query did.
  FileStatus named;
  if (rc == kErrorAccessDenied &&
      DosQueryPathStatus(path, &named, OpenLinks::kRefuse) == kNoError && named.symbolicLink)
    return;
  if (rc == kNoError) {
    State.Base.Taken.push_back({identity, output});
  } else if (IsMissing(rc)) {
    State.Base.Missing.emplace_back(path, output);
  } else if (mustLearn) {
    State.Base.Unknown = true;
    State.ExitCode = kExitOwnFileFailed;
    const std::string line = Format("Error File %s abfragen RC = %u", path, unsigned{rc});
    ConsolePrintf("%s\n", line.c_str());
    NoteProblem(line.c_str(), CauseWords(rc));
    CountFailedFile(path);
  }
}

// Whether `output` names the fixed output `self` (by its text: the same name may stand in
// more than one place).
bool IsSelf(const char* output, const char* self) {
  return output && self && std::string_view(output) == self;
}

}  // namespace

bool IsTaken(const FileIdentity& identity, const char* self) {
  if (State.Base.Unknown) return true;
  for (const ProtectedFile& file : State.Base.Taken)
    if (file.Identity == identity && !IsSelf(file.Output, self)) return true;
  return false;
}

ReturnCode OutputStatus(HFile* file, FileStatus* status) {
  if (!State.Base.IndexStatus) {
    ReturnCode rc = DosQueryFileInfo(file, status);
    status->permissions = 0600;
    return rc;
  }
  *status = *State.Base.IndexStatus;
  status->permissions = (status->permissions & 0666) | 0600;
  return kNoError;
}

ReturnCode GiveOutputStatus(HFile* file, FileStatus status) {
  // Where the running user is not in maxfiles.idx's group, the file keeps its own group, and
  // that group gets no bits, so that it is never more open than the index.
  if (!DosMayGiveToGroup(status.group)) {
    FileStatus own;
    if (ReturnCode rc = DosQueryFileInfo(file, &own)) return rc;
    status.group = own.group;
    status.permissions &= ~static_cast<uint32_t>(070);
  }
  return DosSetFileInfo(file, status);
}

void ProtectBaseFiles() {
  Protect(kAreaDat, nullptr, true);
  Protect(kIndex, nullptr, true);
  FileStatus index;
  if (DosQueryPathStatus(kIndex, &index) == kNoError) State.Base.IndexStatus = index;
  Protect(kOldIndex, kOldIndex, true);
  Protect(kRequestIndex, kRequestIndex, true);
  const std::string* previous = nullptr;
  for (const std::optional<std::string>& path : State.Tables.FilesDatPaths) {
    // Areas of one files.dat stand side by side as a rule: each path is asked once.
    if (!path || (previous && *previous == *path)) continue;
    Protect(path->c_str(), nullptr, false);
    previous = &*path;
  }
}

void ProtectOutput(const FileIdentity& identity) {
  State.Base.Taken.push_back({identity, nullptr});
}

void ProtectReplaced(const FileIdentity& old, const FileIdentity& now) {
  for (ProtectedFile& file : State.Base.Taken)
    if (file.Identity == old) file.Identity = now;
}

bool IsMissingBaseFile(const FileIdentity& identity, const char* self) {
  for (const auto& [path, output] : State.Base.Missing) {
    if (IsSelf(output, self)) continue;
    FileIdentity now;
    if (DosQueryPathIdentity(path.c_str(), &now) == kNoError && now == identity) return true;
  }
  return false;
}

ReturnCode CheckOutputPath(const char* path, const char* self) {
  if (State.Base.Unknown) return kErrorAccessDenied;
  FileIdentity existing;
  ReturnCode asked = DosQueryPathIdentity(path, &existing);
  if (IsMissing(asked)) return kNoError;
  if (asked != kNoError) return asked;
  return IsTaken(existing, self) ? kErrorAccessDenied : kNoError;
}

ReturnCode OpenOutput(const char* path, OpenMode mode, HFile* file, FileIdentity* identity,
                      const char* self) {
  // An existing file is checked before the open, which may empty it.
  if (ReturnCode rc = CheckOutputPath(path, self)) return rc;
  OpenAction action = OpenAction::kExisted;
  if (ReturnCode rc = DosOpen(path, mode, file, &action)) return rc;
  // The file opened is checked again: a file created just now may be one that a base path
  // finds (REQUEST.IDX for a missing request.idx), and a file may have taken the name since
  // the check. A file this open created is removed again, being ours.
  ReturnCode rc = DosQueryFileIdentity(file, identity);
  if (rc == kNoError && !IsTaken(*identity, self) &&
      (action != OpenAction::kCreated || !IsMissingBaseFile(*identity, self))) {
    // A file it created is given the outputs' bits and group at once.
    FileStatus status;
    if (action == OpenAction::kCreated && State.Base.IndexStatus &&
        (rc = OutputStatus(file, &status)) == kNoError)
      rc = GiveOutputStatus(file, status);
    if (rc == kNoError) return kNoError;
  }
  *file = HFile{};  // closed: a refused output is not handed out
  if (action == OpenAction::kCreated) DosDelete(path);
  return rc != kNoError ? rc : kErrorAccessDenied;
}
