// The lock of a directory, kept in lock files of its own.
#pragma once

#include "common/os/codes.h"
#include "common/os/files.h"

// The lock file that DosLockDirectory keeps in a directory it locks, and how many it may use:
// kLockFileName, then kLockFileName with ".1", ".2", ... appended.
inline constexpr const char* kLockFileName = "dirlock.lck";
inline constexpr int kLockFiles = 4;

// A directory's lock as DosLockDirectory takes it: the lock files it opened, in order, the last
// open one holding the write lock, those before it a read lock. It lets go, without a word, when
// it goes away; it moves and is never copied.
struct DirectoryLock {
  HFile files[kLockFiles];
  bool isHeld() const {
    for (const HFile& file : files)
      if (file.isOpen()) return true;
    return false;
  }
};

// Takes an exclusive lock on the directory `path` for as long as `lock` holds it (it lets go when
// it goes away or is given another; so does the end of the process, however it ends). Never
// waits: a lock that another open holds, in this process or another, gives
// kErrorSharingViolation. For a program that must work alone in a directory whoever runs it.
// The lock is a write lock on the lock file kLockFileName in the directory, made when missing
// with mode 0660 whatever the umask and left there, so only a user who may write that file can
// hold the lock and keep others out: locks on the directory itself count for nothing, and so
// does a read lock. Where another open holds a read lock on the lock file, the lock takes a read
// lock there (granted only while nobody holds the write lock, and keeping it off) and goes on to
// the next lock file, kLockFiles in all: two holders meet at the first file that one of them
// holds for writing, so they still exclude each other. Only a lock file that the directory's
// owner has is used (given mode 0660 again by a process that may): one of another user, whose
// readers could lock it, is passed over, and one this process made and that is not the owner's
// is removed again. A lock file that cannot be made or opened for writing, a link, anything but a
// regular file, or a file with other names gives kErrorAccessDenied (or the failure's code), and
// so does a directory where no lock file can be used; read locks on every lock file that is
// used, with no write lock anywhere (readers, not another holder), give
// kErrorSharingBufferExceeded with `lock` holding those read locks, which keep every other
// holder's write lock off for as long as it holds them.
ReturnCode DosLockDirectory(const char* path, DirectoryLock* lock);
