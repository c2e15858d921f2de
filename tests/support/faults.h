// The kinds of system call that the fault-injecting builds of zub and garno (zub_faults,
// garno_faults) count and can fail, shared by those builds and the test that drives them.
//
// The environment of such a build: FB_FAULT="<kind> <n>" fails the n-th call of that kind (none
// when unset); FB_FAULT_REPORT names a file that receives at exit one line "count <kind> <calls>"
// per kind and, when the fault was met, "failed <kind> <written> <path>": whether the file had
// been written through that descriptor before, and the path the call concerned.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

enum class FaultKind {
  kOpen,       // open, openat: a failed open (EMFILE)
  kRead,       // pread (EIO)
  kWrite,      // pwrite (ENOSPC)
  kFsync,      // fsync of a file (EIO)
  kClose,      // close (EIO; the descriptor is closed all the same)
  kRename,     // rename, renameat2 (EIO)
  kUnlink,     // unlink, unlinkat (EIO)
  kDirSync,    // fsync of a directory (EIO)
  kSemaphore,  // flock of a semaphore's registry file (ENOLCK)
  kThread,     // pthread_create (EAGAIN)
  kFstat,      // fstat (EIO)
  kLock,       // fcntl share lock (ENOLCK: a file system without these locks)
  kTruncate,   // ftruncate (EIO)
  kChmod,      // fchmod (EPERM)
  kCopy,       // copy_file_range (ENOSPC)
  kAlloc,      // mmap (ENOMEM)
};

inline constexpr std::string_view kFaultKindNames[] = {
    "open",      "read",   "write", "fsync", "close",    "rename", "unlink", "dirsync",
    "semaphore", "thread", "fstat", "lock",  "truncate", "chmod",  "copy",   "alloc",
};
inline constexpr size_t kFaultKinds = std::size(kFaultKindNames);
