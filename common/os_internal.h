// Helpers shared by the files of the service layer; not for the programs.
#pragma once

#include <fcntl.h>

#include <string>

#include "common/os.h"
#include "common/os_syscalls.h"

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

// The kept matches of paths of the original platform that opened (see MatchCache): the match of
// `written` into the drive's directory `dir` and the path `below` it, when one is kept; the match
// to keep once it opened; and forgetting one that no longer opens. Safe on any thread.
bool FindKeptMatch(const char* written, int* dir, std::string* below);
void KeepMatch(const char* written, int dir, const char* below);
void ForgetMatch(const char* written);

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

// DosOpen (see os.h) of `written`, whose Linux path is `named`, with the same results; a match of
// the case of a translated path that opened is kept for the next open of `written`.
ReturnCode OpenNamed(const char* written, const LinuxPath& named, OpenMode mode, OpenLinks links,
                     HFile* handle, OpenAction* action);

// ---------------------------------------------------------------------------------------------
// Symbolic links (os_links.cpp)

// Opens with `flags` the target of the symbolic link `path` (relative to `dir`) when the link is
// trusted: it belongs to the running user or to the owner of the directory that holds it, and so
// does every link on the way to the target; the target itself must be no link. Returns 0 with
// `*fd` open, or the errno of the failure (ELOOP for a link that is refused).
int OpenThroughLink(int dir, const char* path, int flags, int* fd);
