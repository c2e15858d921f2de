// Helpers shared by the files of the service layer; not for the programs.
#pragma once

#include "common/os/codes.h"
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

// The return code for a failed call's errno (os_errors.cpp).
ReturnCode ErrnoToCode(int err);
