// Helpers shared by the files of the service layer; not for the programs.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "common/os/os.h"
#include "common/os/os_syscalls.h"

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
// Paths (os_paths.cpp)

// Whether `path` needs translating: it holds a '\\' or starts with a drive. No system call.
bool IsPlatformPath(const char* path);

// Whether anything has the name `path`, exactly as written (a link is not followed).
bool Exists(const std::string& path);

// A path as the file services use it: `path` itself when it holds neither '\\' nor a drive
// letter (found without a system call or a look-up), else its translation into a Linux path
// (see os.h). `error()` is the code for a path that has no Linux path (an unmapped drive, a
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

// `path` itself when it exists as written; otherwise each component that does not exist as
// written replaced by the entry of its directory that matches it but for the case of ASCII
// letters. Components that match nothing, and all after them, stay as written. With
// `knownMissing` the caller has just failed to find `path` as written, and it is not looked up
// again. `parentFound`, when given, tells whether the directory of the result exists. The first
// `fixed` bytes (a drive's directory and its '/') are taken as they are. `path` is a Linux path.
std::string ResolvePath(const char* path, bool knownMissing = false, bool* parentFound = nullptr,
                        size_t fixed = 0);

// The Linux path that `path` names, its case resolved as an open would find it (see
// ResolvePath); or the code of a path that has none (an unmapped drive, a network path).
ReturnCode ResolveWritten(const char* path, std::string* resolved);

// ---------------------------------------------------------------------------------------------
// Files (os_files.cpp)

// The directory part of the Linux path `path`: "." when it has none, "/" for the root. No system
// call.
std::string Parent(const std::string& path);
// The last component of `path`. No system call.
std::string LastComponent(const std::string& path);

// Why the Linux path `path` could not be opened as a file: kErrorPathNotFound when its directory
// is missing (or is no directory), else kErrorFileNotFound.
ReturnCode MissingCode(const std::string& path);

// ---------------------------------------------------------------------------------------------
// The walk (os_walk.cpp)

// A directory held open to reach the files below it (O_PATH), closed with its last place; or
// the current directory (AT_FDCWD) or a drive's directory, which are held for the process. It
// knows its owner, whether anybody but its owner may make or rename names in it, and whether it
// was reached soundly: a walk's start (the current directory, a drive's, the root) is, and so is
// a directory reached from a sound one that its owner, the running user or root owns, or whose
// parent nobody but the parent's owner may write. A directory that another user made in a
// directory he may only share (a group member's own directory in the board's) is not: the links
// its owner puts in it are his alone, and are not followed (DosResolve).
class HeldDirectory {
 public:
  // Counted among the directories the process holds (DosHeldDirectories) when `owned`.
  HeldDirectory(int fd, bool owned, uid_t owner, bool shared, bool sound, FileIdentity identity);
  ~HeldDirectory();
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  int fd() const { return fd_; }
  uid_t owner() const { return owner_; }
  // Whether users besides its owner may write it (its group or others have the write bit).
  bool shared() const { return shared_; }
  bool sound() const { return sound_; }
  // Its device and inode, as asked when it was reached (zeros when that failed).
  const FileIdentity& identity() const { return identity_; }

 private:
  int fd_;
  bool owned_;
  FileIdentity identity_;
  uid_t owner_;
  bool shared_;
  bool sound_;
};

// The entry of the directory `dir` that equals `name` but for the case of ASCII letters, when
// one does and it is not `name` itself; the directory is listed once per process.
bool MatchName(int dir, std::string_view name, std::string* match);

// Notes that this process made the entry `name` in the directory `dir`, for the case matches.
void NoteNameMade(int dir, std::string_view name);

// When the name of `place` is a symbolic link that is trusted (see DosResolve), makes `place`
// the place of its target, walked by the same rule; `links` counts the links followed. Returns 0,
// or the errno of the failure (ELOOP for a link that is refused, or one too many).
int FollowTrustedLink(HPlace* place, int* links);
