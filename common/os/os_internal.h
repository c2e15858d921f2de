// Helpers shared by the files of the service layer; not for the programs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/os_syscalls.h"
#include "common/os/places.h"
#include "common/os/threads.h"

// A descriptor that closes itself (-1: none).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) Sys.close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes the descriptor held so far and holds `fd` instead.
  void reset(int fd) {
    if (fd_ >= 0) Sys.close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor over to the caller, who closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The descriptor of an open file, which only the service layer sees.
class HFileAccess {
 public:
  static int Fd(const HFile& file) { return file.fd_; }
  // Hands `fd` to `file`, which owns it from now on; what `file` held before is closed.
  static void Adopt(HFile* file, int fd) {
    *file = HFile{};
    file->fd_ = fd;
  }
  // Forgets the descriptor without closing it (the caller has closed it).
  static void Forget(HFile* file) {
    file->fd_ = -1;
    file->position = 0;
  }
};

// The directory `path` (relative to `dir`) opened to read its names, or nullptr with errno; the
// caller closes it with Sys.closedir (os_walk.cpp).
DIR* OpenDirectoryStream(int dir, const char* path);

// The return code for a failed call's errno (os_errors.cpp).
ReturnCode ErrnoToCode(int err);

// ---------------------------------------------------------------------------------------------
// Paths (os_drives.cpp)

// Whether `path` needs translating: it holds a '\\' or starts with a drive. No system call.
bool IsPlatformPath(const char* path);

// A path as the file services use it: `path` itself when it holds neither '\\' nor a drive
// letter (found without a system call or a look-up), else its translation into a Linux path
// (see places.h). `error()` is the code for a path that has no Linux path (an unmapped drive, a
// network path); `fixed()` is the length of its leading part that is taken as it is, the drive's
// directory with its '/', which case-insensitive matching leaves alone.
class LinuxPath {
 public:
  explicit LinuxPath(const char* path);
  const char* c_str() const { return translated_ ? text_.c_str() : path_; }
  ReturnCode error() const { return error_; }
  size_t fixed() const { return fixed_; }
  bool translated() const { return translated_; }
  // The drive's directory held open, from which the part after fixed() is reached; else
  // AT_FDCWD, and the whole path is used.
  int dirFd() const { return dirFd_; }

 private:
  const char* path_;
  std::string text_;
  bool translated_ = false;
  ReturnCode error_ = kNoError;
  size_t fixed_ = 0;
  int dirFd_ = AT_FDCWD;
};

// Forgets the drives read from the drive map, closing their directories: after a change of
// identity, so that the map is read again as the new user may read it.
void ForgetDrives();

// ---------------------------------------------------------------------------------------------
// Users (os_identity.cpp)

// The groups of the user `user` from the user database, his own group among them; none for a
// user without an entry, or when the database cannot be read.
std::vector<uint32_t> UserGroups(uid_t user);

// ---------------------------------------------------------------------------------------------
// Files (os_files.cpp)

// The status of a file as the kernel gave it.
FileStatus StatusOf(const struct stat& st);

// ---------------------------------------------------------------------------------------------
// Memory (os_system.cpp) and event semaphores (os_threads.cpp) without an owner: what the owning
// types MemBlock and EventSemaphore hold.

// Allocates `size` bytes of committed, readable and writable memory, zero-filled. A size of 0
// gives kErrorInvalidParameter.
ReturnCode DosAllocMem(void** block, size_t size);

// Frees a block from DosAllocMem; kErrorInvalidParameter for none.
ReturnCode DosFreeMem(void* block);

// Creates the event semaphore `name`, as DosCreateEventSem into an owner does.
ReturnCode DosCreateEventSem(const char* name, HEV* sem);

// Closes the handle; the name is free again. kErrorInvalidHandle for none.
ReturnCode DosCloseEventSem(HEV sem);

// ---------------------------------------------------------------------------------------------
// The walk (os_walk.cpp)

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
