// What the service layer's other files use of the open files (os_files.cpp); not for the
// programs.
#pragma once

#include <sys/stat.h>

#include "common/os/files.h"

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

// The status of a file as the kernel gave it.
FileStatus StatusOf(const struct stat& st);
