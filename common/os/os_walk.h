// The walk's held directories and its matches of a name's case (os_walk.cpp); not for the
// programs.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/os/places.h"

// The directory `path` (relative to `dir`) opened to read its names, or nullptr with errno; the
// caller closes it with Sys.closedir (os_walk.cpp).
DIR* OpenDirectoryStream(int dir, const char* path);

// What a directory on the way to a file tells of who may pass it: its owner, group and mode.
struct Passage {
  uid_t owner;
  gid_t group;
  mode_t mode;
};

// A directory held open to reach the files below it (O_PATH), closed with its last place; or
// the current directory (AT_FDCWD) or a drive's directory, which are held for the process. It
// knows its owner, whether anybody but its owner may make or rename names in it, whether it is
// sticky, and whether it was reached soundly: a walk's start (the current directory, a drive's,
// the root) is, and so is a directory reached from a sound one that its owner, the running user
// or root owns, or whose parent nobody but the parent's owner may write. A directory that another
// user made in a directory he may only share (a group member's own directory in the group's) is
// not: the links its owner puts in it are his alone, and are not followed (DosResolve). It also
// keeps the passages of the directories the walk went through to reach it, from the walk's start
// and itself last: who could have come the same way (DosResolveReadableBy).
class HeldDirectory {
 public:
  // Counted among the directories the process holds (DosHeldDirectories) when `owned`.
  HeldDirectory(int fd, bool owned, uid_t owner, bool shared, bool sound,
                FileIdentity identity = {}, std::vector<Passage> way = {});
  ~HeldDirectory();
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  int fd() const { return fd_; }
  uid_t owner() const { return owner_; }
  // Whether users besides its owner may write it (its group or others have the write bit).
  bool shared() const { return shared_; }
  // Whether its names are kept to their owners (the sticky bit): only a shared directory without
  // it lets others rename what is not theirs.
  bool sticky() const { return !way_.empty() && (way_.back().mode & S_ISVTX) != 0; }
  bool sound() const { return sound_; }
  // Its device and inode, as asked when it was reached (zeros when that failed).
  const FileIdentity& identity() const { return identity_; }
  // The directories passed to reach it, itself last; empty when its status could not be asked.
  const std::vector<Passage>& way() const { return way_; }

 private:
  int fd_;
  bool owned_;
  FileIdentity identity_;
  uid_t owner_;
  bool shared_;
  bool sound_;
  std::vector<Passage> way_;
};

// The entry of the directory `dir` that equals `name` but for the case of ASCII letters, when
// one does and it is not `name` itself; the directory is listed once per process.
bool MatchName(int dir, std::string_view name, std::string* match);

// Notes that this process made the entry `name` in the directory `dir`, for the case matches.
void NoteNameMade(int dir, std::string_view name);

// When the name of `place` is a symbolic link that is trusted (see DosResolve), makes `place`
// the place of its target, walked by the same rule; `links` counts the links followed. With
// `writing` (the link leads to a file that is to be written) a link in a shared directory that is
// not sticky is not trusted, whoever owns it: anyone who may write that directory may have moved
// it there. Returns 0, or the errno of the failure (ELOOP for a link that is refused, or one too
// many).
int FollowTrustedLink(HPlace* place, int* links, bool writing = false);

// Forgets what the walk learnt of directories (their listings): after a change of identity,
// so that nothing that the earlier user could see is used.
void ForgetListings();
