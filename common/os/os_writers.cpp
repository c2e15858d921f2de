// Who may write a file, and who may read it: the owners, groups and modes of the file and of the
// directories on the way to it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "common/os/codes.h"
#include "common/os/os_identity.h"
#include "common/os/os_internal.h"
#include "common/os/os_syscalls.h"
#include "common/os/os_walk.h"
#include "common/os/places.h"
#include "common/os/writers.h"

namespace {

// The place that `path` leads to, trusted links at its end followed (as a read open follows
// them), with the status of the file there; `passed`, when given, receives the passage of each
// directory that held a link on the way. Returns 0, or the failure code.
ReturnCode ResolveToFile(const char* path, HPlace* place, struct stat* st,
                         std::vector<Passage>* passed = nullptr) {
  if (ReturnCode rc = DosResolve(path, place)) return rc;
  int followed = 0;
  for (;;) {
    int rc = Sys.fstatat(place->dirFd(), place->name().c_str(), st, AT_SYMLINK_NOFOLLOW);
    std::string match;
    if (rc != 0 && errno == ENOENT && MatchName(place->dirFd(), place->name(), &match)) {
      place->SetName(match);
      rc = Sys.fstatat(place->dirFd(), place->name().c_str(), st, AT_SYMLINK_NOFOLLOW);
    }
    if (rc != 0) return errno == ENOENT ? kErrorFileNotFound : ErrnoToCode(errno);
    if (!S_ISLNK(st->st_mode)) return kNoError;
    if (passed && !place->held()->way().empty()) passed->push_back(place->held()->way().back());
    if (int refused = FollowTrustedLink(place, &followed)) {
      *place = HPlace{};
      return refused == ENOENT || refused == ENOTDIR ? kErrorPathNotFound : ErrnoToCode(refused);
    }
  }
}

// Whether a principal whose own passage bits (0: none) are shifted by `shift` (6 owner, 3 group,
// 0 others) has `want` (4 read, 1 search) in `mode`.
bool Grants(mode_t mode, int shift, mode_t want) {
  return ((mode >> shift) & want) == want;
}

// Whether every one of `writers` has `want` on what `passage` describes.
bool AllMay(const FileWriters& writers, const Passage& passage, mode_t want) {
  if (writers.everyone && !Grants(passage.mode, 0, want)) return false;
  for (uint32_t group : writers.groups)
    if (!Grants(passage.mode, passage.group == group ? 3 : 0, want)) return false;
  for (const FileWriters::User& user : writers.users) {
    if (user.id == 0) continue;  // root passes everywhere
    const bool member =
        std::find(user.groups.begin(), user.groups.end(), passage.group) != user.groups.end();
    if (!Grants(passage.mode, passage.owner == user.id ? 6 : member ? 3 : 0, want)) return false;
  }
  return true;
}

void AddUser(FileWriters* writers, uid_t id) {
  for (const FileWriters::User& user : writers->users)
    if (user.id == id) return;
  writers->users.push_back({id, UserGroups(id)});
}

void AddGroup(FileWriters* writers, gid_t id) {
  if (std::find(writers->groups.begin(), writers->groups.end(), id) == writers->groups.end())
    writers->groups.push_back(id);
}

// Adds those who may write the file of `file` or replace it in the directory of `dir`.
void AddWriters(FileWriters* writers, const Passage& file, const Passage& dir) {
  const bool sticky = (dir.mode & S_ISVTX) != 0;
  AddUser(writers, file.owner);
  AddUser(writers, dir.owner);
  if (file.mode & S_IWGRP) AddGroup(writers, file.group);
  if ((dir.mode & S_IWGRP) && !sticky) AddGroup(writers, dir.group);
  if ((file.mode & S_IWOTH) || ((dir.mode & S_IWOTH) && !sticky)) writers->everyone = true;
}

}  // namespace

ReturnCode DosQueryWriters(const char* path, FileWriters* writers) {
  *writers = FileWriters{};
  HPlace place;
  struct stat st;
  std::vector<Passage> linkDirs;
  if (ReturnCode rc = ResolveToFile(path, &place, &st, &linkDirs)) return rc;
  if (place.held()->way().empty()) return kErrorAccessDenied;
  const Passage file{st.st_uid, st.st_gid, st.st_mode};
  AddWriters(writers, file, place.held()->way().back());
  // Who may replace a link on the way may lead the name elsewhere: as good as a writer.
  for (const Passage& dir : linkDirs) AddWriters(writers, {dir.owner, dir.group, 0}, dir);
  return kNoError;
}

ReturnCode DosResolveReadableBy(const char* path, const FileWriters& writers, HPlace* place) {
  *place = HPlace{};
  HPlace at;
  struct stat st;
  if (ReturnCode rc = ResolveToFile(path, &at, &st)) return rc;
  const std::vector<Passage>& way = at.held()->way();
  if (way.empty()) return kErrorAccessDenied;
  for (const Passage& dir : way)
    if (!AllMay(writers, dir, S_IXOTH)) return kErrorAccessDenied;
  if (!AllMay(writers, {st.st_uid, st.st_gid, st.st_mode}, S_IROTH)) return kErrorAccessDenied;
  *place = std::move(at);
  return kNoError;
}
