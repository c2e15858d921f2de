// The translation of the original platform's paths (os_drives.cpp); not for the programs.
#pragma once

#include <fcntl.h>

#include <string>

#include "common/os/codes.h"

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
