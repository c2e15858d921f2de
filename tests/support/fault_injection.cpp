// Linked into zub_faults and garno_faults, the test builds of the two programs: before main
// runs it puts a wrapper in front of every entry of the system-call table that counts the calls
// of its kind and fails the one that FB_FAULT names (tests/support/faults.h). At exit it writes
// the counts and what the failed call concerned to FB_FAULT_REPORT. The program itself is
// unchanged; the shipped binaries carry none of this.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/os_syscalls.h"
#include "tests/support/faults.h"

namespace {

// Higher descriptors are not tracked: their calls still count and can fail, but are reported with
// ? as the path.
constexpr int kMaxFd = 4096;

// State shared by the wrappers. Arm fills real, kind, at and reportPath before main and they are
// only read afterwards, so they need no lock. The counts are atomic because the program's threads
// may call wrappers at the same time.
struct Injector {
  SysCalls real;
  std::atomic<unsigned> counts[kFaultKinds] = {};
  int kind = -1;  // the kind to fail, -1 for none
  // Which call of the kind fails, counted from 1.
  unsigned at = 0;
  std::string reportPath;

  std::mutex mutex;  // guards what follows
  // Indexed by descriptor; an entry outlives the close and is replaced when the number is opened
  // again.
  std::string paths[kMaxFd];
  bool isDirectory[kMaxFd] = {};
  // Set once a write, truncation or copy into the descriptor has been let through since it was
  // opened.
  bool written[kMaxFd] = {};
  bool failed = false;
  std::string failedLine;
};

// Never destroyed: the report is written at exit, after the program's own objects are gone.
Injector* const In = new Injector;

std::string PathOf(int fd) {
  std::lock_guard<std::mutex> lock(In->mutex);
  return fd >= 0 && fd < kMaxFd ? In->paths[fd] : std::string("?");
}

bool Written(int fd) {
  std::lock_guard<std::mutex> lock(In->mutex);
  return fd >= 0 && fd < kMaxFd && In->written[fd];
}

// Counts a call of `kind` and tells whether it is the one to fail; records what it concerned.
bool Fails(FaultKind kind, const std::string& path, bool written = false) {
  const int k = static_cast<int>(kind);
  // The atomic increment gives each call its own number, so with at = 3 just the third call fails,
  // even when two threads arrive together.
  const unsigned n = ++In->counts[k];
  if (k != In->kind || n != In->at) return false;
  // The mutex is not recursive, so callers must not hold it here; PathOf and Written have released
  // it before their results are passed in.
  std::lock_guard<std::mutex> lock(In->mutex);
  In->failed = true;
  In->failedLine = std::string("failed ") + std::string(kFaultKindNames[k]) + " " +
                   (written ? "1" : "0") + " " + path + "\n";
  return true;
}

int Refuse(int err) {
  errno = err;
  return -1;
}

void Opened(int fd, const std::string& path, bool directory) {
  if (fd < 0 || fd >= kMaxFd) return;
  std::lock_guard<std::mutex> lock(In->mutex);
  In->paths[fd] = path;
  In->isDirectory[fd] = directory;
  // Descriptor numbers are reused, so the mark of the previous file must go.
  In->written[fd] = false;
}

void MarkWritten(int fd) {
  std::lock_guard<std::mutex> lock(In->mutex);
  if (fd >= 0 && fd < kMaxFd) In->written[fd] = true;
}

void WriteReport() {
  if (In->reportPath.empty()) return;
  std::string text;
  for (size_t k = 0; k < kFaultKinds; ++k)
    text += "count " + std::string(kFaultKindNames[k]) + " " + std::to_string(In->counts[k]) + "\n";
  {
    std::lock_guard<std::mutex> lock(In->mutex);
    // Empty when the chosen call never came; the report then has no failed line.
    text += In->failedLine;
  }
  // Opened and written directly, not through Sys, so the report itself is neither counted nor
  // failed.
  int fd = open(In->reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // the test finds the report short and says so
  }
  close(fd);
}

void Arm() {
  // Must come before the first replacement below; otherwise the wrappers would call themselves.
  In->real = Sys;
  if (const char* report = std::getenv("FB_FAULT_REPORT")) In->reportPath = report;
  if (const char* fault = std::getenv("FB_FAULT")) {
    char name[32] = {};
    unsigned at = 0;
    // Needs both a kind and a number. Otherwise, or with an unknown kind name, kind stays -1 and
    // calls are only counted.
    if (std::sscanf(fault, "%31s %u", name, &at) == 2) {
      for (size_t k = 0; k < kFaultKinds; ++k)
        if (kFaultKindNames[k] == name) In->kind = static_cast<int>(k);
      In->at = at;
    }
  }
  // Runs on exit() or return from main; a process ended by _exit or a signal writes no report.
  std::atexit(WriteReport);

  // Only lambdas without captures convert to plain function pointers, so the wrappers reach their
  // state through In.
  Sys.open = [](const char* path, int flags, mode_t mode) {
    if (Fails(FaultKind::kOpen, path)) return Refuse(EMFILE);
    int fd = In->real.open(path, flags, mode);
    // Only O_DIRECTORY marks a directory, and fsync picks its fault kind by that mark.
    Opened(fd, path, flags & O_DIRECTORY);
    return fd;
  };
  Sys.openat = [](int dir, const char* path, int flags, mode_t mode) {
    std::string full = PathOf(dir) + "/" + path;
    if (Fails(FaultKind::kOpen, full)) return Refuse(EMFILE);
    int fd = In->real.openat(dir, path, flags, mode);
    Opened(fd, full, flags & O_DIRECTORY);
    return fd;
  };
  Sys.close = [](int fd) {
    // Looked up before the real close, after which another thread may get the same number and
    // overwrite its entry.
    const bool fails = Fails(FaultKind::kClose, PathOf(fd), Written(fd));
    int rc = In->real.close(fd);  // gone whatever close() says, as under Linux
    return fails ? Refuse(EIO) : rc;
  };
  // The return type is spelled out because Refuse returns int and the real call ssize_t.
  Sys.pread = [](int fd, void* buffer, size_t count, off_t offset) -> ssize_t {
    if (Fails(FaultKind::kRead, PathOf(fd))) return Refuse(EIO);
    return In->real.pread(fd, buffer, count, offset);
  };
  Sys.pwrite = [](int fd, const void* buffer, size_t count, off_t offset) -> ssize_t {
    // Written is asked before MarkWritten, so a file's first write, if it fails, is reported with
    // 0.
    if (Fails(FaultKind::kWrite, PathOf(fd), Written(fd))) return Refuse(ENOSPC);
    MarkWritten(fd);
    return In->real.pwrite(fd, buffer, count, offset);
  };
  Sys.fsync = [](int fd) {
    bool directory;
    {
      // Released at the end of this block, because PathOf and Written below lock the same mutex.
      std::lock_guard<std::mutex> lock(In->mutex);
      directory = fd >= 0 && fd < kMaxFd && In->isDirectory[fd];
    }
    if (Fails(directory ? FaultKind::kDirSync : FaultKind::kFsync, PathOf(fd), Written(fd)))
      return Refuse(EIO);
    return In->real.fsync(fd);
  };
  Sys.fstat = [](int fd, struct stat* status) {
    if (Fails(FaultKind::kFstat, PathOf(fd), Written(fd))) return Refuse(EIO);
    return In->real.fstat(fd, status);
  };
  Sys.fcntl = [](int fd, int command, struct flock* lock) {
    if (Fails(FaultKind::kLock, PathOf(fd))) return Refuse(ENOLCK);
    return In->real.fcntl(fd, command, lock);
  };
  Sys.flock = [](int fd, int operation) {
    if (Fails(FaultKind::kSemaphore, PathOf(fd))) return Refuse(ENOLCK);
    return In->real.flock(fd, operation);
  };
  Sys.ftruncate = [](int fd, off_t length) {
    if (Fails(FaultKind::kTruncate, PathOf(fd))) return Refuse(EIO);
    MarkWritten(fd);
    return In->real.ftruncate(fd, length);
  };
  Sys.fchmod = [](int fd, mode_t mode) {
    if (Fails(FaultKind::kChmod, PathOf(fd), Written(fd))) return Refuse(EPERM);
    return In->real.fchmod(fd, mode);
  };
  Sys.copy_file_range = [](int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                           unsigned flags) -> ssize_t {
    // Reported under the output file and counted as a kind of its own, apart from kWrite.
    if (Fails(FaultKind::kCopy, PathOf(out), Written(out))) return Refuse(ENOSPC);
    MarkWritten(out);
    return In->real.copy_file_range(in, inOffset, out, outOffset, count, flags);
  };
  Sys.unlink = [](const char* path) {
    if (Fails(FaultKind::kUnlink, path)) return Refuse(EIO);
    return In->real.unlink(path);
  };
  Sys.unlinkat = [](int dir, const char* path, int flags) {
    if (Fails(FaultKind::kUnlink, PathOf(dir) + "/" + path)) return Refuse(EIO);
    return In->real.unlinkat(dir, path, flags);
  };
  Sys.rename = [](const char* from, const char* to) {
    if (Fails(FaultKind::kRename, to)) return Refuse(EIO);
    return In->real.rename(from, to);
  };
  Sys.renameat2 = [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (Fails(FaultKind::kRename, to)) return Refuse(EIO);
    return In->real.renameat2(fromDir, from, toDir, to, flags);
  };
  Sys.mmap = [](void* address, size_t length, int protection, int flags, int fd,
                off_t offset) -> void* {
    if (Fails(FaultKind::kAlloc, "")) {
      errno = ENOMEM;
      return MAP_FAILED;
    }
    return In->real.mmap(address, length, protection, flags, fd, offset);
  };
  Sys.pthread_create = [](pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*entry)(void*), void* argument) {
    // pthread_create returns its error number instead of setting errno, so Refuse does not fit
    // here.
    if (Fails(FaultKind::kThread, "")) return EAGAIN;
    return In->real.pthread_create(thread, attributes, entry, argument);
  };
}

// Initialising this constant runs Arm before main; In is defined above it in the same file and so
// exists by then.
[[maybe_unused]] const bool kArmed = (Arm(), true);

}  // namespace
