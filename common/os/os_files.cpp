// Files over POSIX: opens of a place with share modes, positioned reads and writes, status and
// syncs of an open file. The walk to a place is in os_walk.cpp, copy, delete and move in
// os_names.cpp, the lock of a directory in os_lock.cpp.
#include "common/os/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"
#include "common/os/os_walk.h"
#include "common/os/places.h"

namespace {

// A flag of AccessOf's own, taken off before the kernel sees it: the open asks for reading only
// for the sake of the read lock, and a write-only open will do (OpenExisting).
constexpr int kReadToLock = 1 << 30;
// Another: the open leaves the file's kind to the caller's first read (OpenMode::kReadRecords).
constexpr int kKindByRead = 1 << 29;
static_assert(((kReadToLock | kKindByRead) &
               (O_ACCMODE | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CREAT |
                O_EXCL | O_PATH | O_DIRECTORY)) == 0);

// Whether this process has the file open as `fd` through another descriptor too. The kernel
// does not say whose a read lock is: a write open that comes in over one asks, so that it never
// gets in over an open of this process (the same file given as input and output, under two
// names), and two write opens of one process exclude each other whoever reads the file. Asked
// only on that path, which needs a reader elsewhere. Without /proc nothing is found.
bool OpenElsewhereHere(int fd) {
  struct stat mine;
  if (Sys.fstat(fd, &mine) != 0) return true;
  DIR* open = OpenDirectoryStream(AT_FDCWD, "/proc/self/fd");
  if (!open) return false;
  bool found = false;
  while (struct dirent* entry = Sys.readdir(open)) {
    char* end = nullptr;
    const long other = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || other == fd) continue;
    struct stat st;
    if (Sys.fstat(static_cast<int>(other), &st) == 0 && st.st_dev == mine.st_dev &&
        st.st_ino == mine.st_ino) {
      found = true;
      break;
    }
  }
  Sys.closedir(open);
  return found;
}

// Takes the share lock on a freshly opened descriptor (see ShareLock). A write open that meets
// another process's read lock takes a read lock instead: the kernel grants it exactly when no
// other open holds a write lock, and while it is held no other open gets one. So a reader (any
// user who may read the file) never stops a write open, and every writer that insists on the
// write lock is still kept off; only a write lock held elsewhere, or another open of the file in
// this process, refuses the open. Two such write opens in two processes that both meet a reader
// both get in: each takes a read lock beside the reader's. The read lock needs a descriptor open
// for reading: a write open of a file that may be written but not read (opened write-only) has only
// the write lock to take.
ReturnCode TakeShareLock(int fd, bool write) {
  if (ShareLock(fd, write) == 0) return kNoError;
  int err = errno;
  if (write && (err == EAGAIN || err == EACCES)) {
    if (ShareLock(fd, false) == 0) return OpenElsewhereHere(fd) ? kErrorSharingViolation : kNoError;
    if (errno != EBADF) err = errno;  // EBADF: open for writing only
  }
  if (err == EAGAIN || err == EACCES) return kErrorSharingViolation;
  // A file system without these locks cannot keep other writers off: the file is not used.
  if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return kErrorSharingBufferExceeded;
  return ErrnoToCode(err);
}

// One attempt at opening `name` in the directory `dir` as written with `access` (AccessOf).
// Returns the errno of the failure, or 0. A write open that asks for reading only to be able to
// fall back to a read lock (kReadToLock) opens a file that may be written but not read for
// writing only.
//
// No open waits, and only a regular file is taken. O_NONBLOCK keeps the open of a FIFO from
// waiting for its other end (a write open of one without a reader fails at once with ENXIO, as
// a socket does), and fstat then refuses whatever is not a regular file, before the caller reads,
// writes or truncates a byte: a FIFO, a device, and a directory, which POSIX opens for reading
// (only its first read would fail). O_NONBLOCK changes nothing for a regular file. That costs one
// fstat per open, which a read open for records (kKindByRead) leaves out: its first pread()
// fails on a directory (EISDIR) and on a FIFO (ESPIPE) as the fstat would, and a reader that
// opens a file per record is one call shorter. A symbolic link is never followed here
// (O_NOFOLLOW fails on one with ELOOP): the caller follows a trusted one (FollowTrustedLink).
int OpenExisting(int dir, const char* name, int access, int* fd) {
  const int flags = (access & ~kKindByRead) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  *fd = Sys.openat(dir, name, flags & ~kReadToLock, 0);
  int err = *fd < 0 ? errno : 0;
  if (err == EACCES && (flags & kReadToLock)) {
    *fd = Sys.openat(dir, name, (flags & ~(kReadToLock | O_ACCMODE)) | O_WRONLY, 0);
    err = *fd < 0 ? errno : 0;
  }
  if (err != 0 || (access & kKindByRead)) return err;
  // What cannot be asked is not taken for a file either.
  struct stat st;
  err = Sys.fstat(*fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENXIO;
  if (err != 0) {
    Sys.close(*fd);
    *fd = -1;
  }
  return err;
}

// The access flags of an open in `mode`. An append open writes at the end of the file whatever
// the handle's position says: under Linux pwrite() on an O_APPEND descriptor ignores its offset,
// so no write of an append handle can land on bytes that were there before. A write open is open
// for reading too, which it never does, so that it can take a read lock where another open holds
// one (TakeShareLock).
int AccessOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadExisting:
      return O_RDONLY;
    case OpenMode::kReadRecords:
      return O_RDONLY | kKindByRead;
    case OpenMode::kAppendOrCreate:
      return O_RDWR | O_APPEND | kReadToLock;
    case OpenMode::kHoldExisting:
      return O_RDWR;  // the write lock needs a descriptor open for writing; the reads, for reading
    default:
      return O_RDWR | kReadToLock;
  }
}

// The last steps of an open of `fd`: the share lock, then emptying for create-or-replace. A file
// that the open created (`name` relative to `dir`) goes again when these fail, so that a refused
// open leaves nothing behind (on a file system without share locks every create would leave an
// empty file). A sharing violation on it means another open got hold of it meanwhile: the file
// is theirs then.
ReturnCode FinishOpen(int fd, OpenMode mode, OpenAction done, int dir, const char* name,
                      HFile* handle, OpenAction* action) {
  // The handle (not open: every caller passes an empty one) owns the descriptor from here: a
  // refused open closes it by going back to none.
  HFileAccess::Adopt(handle, fd);
  const bool write = mode != OpenMode::kReadExisting && mode != OpenMode::kReadRecords;
  ReturnCode rc = TakeShareLock(fd, write);
  // A file with other names is not written (HasOtherNames). Asked on the descriptor, under the
  // lock, before anything is emptied.
  struct stat st;
  if (rc == kNoError && write && done == OpenAction::kExisted)
    rc = Sys.fstat(fd, &st) != 0       ? ErrnoToCode(errno)
         : HasOtherNames(StatusOf(st)) ? ReturnCode(kErrorAccessDenied, kCauseOtherNames)
                                       : kNoError;
  // The lock is held before the file is emptied: an open that is refused leaves the bytes of
  // the file that another open holds as they are.
  if (rc == kNoError && mode == OpenMode::kCreateReplace && done == OpenAction::kExisted) {
    if (Sys.ftruncate(fd, 0) != 0) rc = ErrnoToCode(errno);
    done = OpenAction::kTruncated;
  }
  if (rc != kNoError) {
    *handle = HFile{};
    if (done == OpenAction::kCreated && rc != kErrorSharingViolation) Sys.unlinkat(dir, name, 0);
    return rc;
  }
  if (action) *action = done;
  return kNoError;
}

// Whether anything has the name `name` in `dir`, exactly as written or in another case.
bool NameTaken(int dir, const std::string& name) {
  struct stat st;
  std::string match;
  return Sys.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         MatchName(dir, name, &match);
}

// Creates `name` in `dir` exclusively (O_EXCL never follows a link, and refuses any name that
// exists), so that the file is known to be this open's, with the permission bits `bits` (less
// the umask). Returns the errno of the failure, or 0.
int CreateExclusive(int dir, const char* name, int access, mode_t bits, int* fd) {
  // A new file is this process's to read as well: opened for reading and writing, so that its
  // lock can fall back to a read lock as any write open's can.
  if (access & kReadToLock) access = (access & ~(kReadToLock | O_ACCMODE)) | O_RDWR;
  *fd = Sys.openat(dir, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits);
  if (*fd < 0) return errno;
  NoteNameMade(dir, name);
  return 0;
}

// The file at `place` opened with `access`, its name's case matched and, with
// OpenLinks::kDefault, trusted links followed to their targets; `done` tells whether the open
// created it, and `opened` where it was opened. A missing file is created exclusively, so that we
// know it is ours; should another open create it first, the loop opens the file that exists then.
// `place` receives the name as matched when no link was followed. Returns the errno of the failure,
// or 0 with `*fd` open.
int OpenPlace(HPlace* place, OpenMode mode, int access, OpenLinks links, int* fd, OpenAction* done,
              HPlace* opened) {
  *done = OpenAction::kExisted;
  if (mode == OpenMode::kCreateNew) {
    if (NameTaken(place->dirFd(), place->name())) return EEXIST;
    *done = OpenAction::kCreated;
    *opened = *place;
    // No bits until its maker gives it its own: a file that a killed process left half written is
    // known by them.
    return CreateExclusive(place->dirFd(), place->name().c_str(), access, 0, fd);
  }
  const bool create = mode == OpenMode::kCreateReplace || mode == OpenMode::kAppendOrCreate;
  HPlace at = *place;
  int followed = 0;
  for (int races = 0; races < 8;) {
    int err = OpenExisting(at.dirFd(), at.name().c_str(), access, fd);
    std::string match;
    if (err == ENOENT && MatchName(at.dirFd(), at.name(), &match)) {
      at.SetName(match);
      err = OpenExisting(at.dirFd(), at.name().c_str(), access, fd);
    }
    if (err == ELOOP && links == OpenLinks::kDefault) {
      const bool writing = mode != OpenMode::kReadExisting && mode != OpenMode::kReadRecords;
      if (int refused = FollowTrustedLink(&at, &followed, writing)) return refused;
      continue;
    }
    if (err == ENOENT && create) {
      err = CreateExclusive(at.dirFd(), at.name().c_str(), access, 0666, fd);
      if (err == EEXIST) {
        ++races;
        continue;
      }
      if (err == 0) *done = OpenAction::kCreated;
    }
    if (err == 0 && followed == 0) *place = at;
    *opened = at;
    return err;
  }
  return EEXIST;
}

}  // namespace

ReturnCode DosOpenAt(HPlace* place, OpenMode mode, HFile* handle, OpenAction* action,
                     OpenLinks links) {
  *handle = HFile{};
  if (!place->isResolved()) return kErrorInvalidParameter;
  int fd = -1;
  OpenAction done = OpenAction::kExisted;
  HPlace opened;
  const int err = OpenPlace(place, mode, AccessOf(mode), links, &fd, &done, &opened);
  if (err == ENOENT) return kErrorFileNotFound;  // its directory is held: only the file is missing
  if (err == EEXIST && mode == OpenMode::kCreateNew) return kErrorFileExists;
  if (err != 0) return ErrnoToCode(err);
  return FinishOpen(fd, mode, done, opened.dirFd(), opened.name().c_str(), handle, action);
}

ReturnCode DosOpen(const char* path, OpenMode mode, HFile* handle, OpenAction* action,
                   OpenLinks links) {
  *handle = HFile{};
  HPlace place;
  if (ReturnCode rc = DosResolve(path, &place)) return rc;
  return DosOpenAt(&place, mode, handle, action, links);
}

ReturnCode DosRead(HFile* handle, void* buffer, size_t count, size_t* actual) {
  *actual = 0;
  if (!handle->isOpen()) return kErrorInvalidHandle;
  char* out = static_cast<char*>(buffer);
  while (*actual < count) {
    ssize_t got = Sys.pread(HFileAccess::Fd(*handle), out + *actual, count - *actual,
                            static_cast<off_t>(handle->position));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EIO ? kErrorReadFault : ErrnoToCode(errno);
    }
    if (got == 0) break;
    *actual += static_cast<size_t>(got);
    handle->position += static_cast<uint64_t>(got);
  }
  return kNoError;
}

ReturnCode DosWrite(HFile* handle, const void* buffer, size_t count) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t put = Sys.pwrite(HFileAccess::Fd(*handle), in + done, count - done,
                             static_cast<off_t>(handle->position));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
    }
    if (put == 0) return kErrorDiskFull;
    done += static_cast<size_t>(put);
    handle->position += static_cast<uint64_t>(put);
  }
  return kNoError;
}

ReturnCode DosSetFilePtr(HFile* handle, uint64_t offset) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  handle->position = offset;
  return kNoError;
}

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.cbFile = static_cast<uint64_t>(st.st_size);
  status.permissions = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  status.links = static_cast<uint64_t>(st.st_nlink);
  status.symbolicLink = S_ISLNK(st.st_mode);
  status.regular = S_ISREG(st.st_mode);
  return status;
}

bool HasOtherNames(const FileStatus& status) {
  return status.links > 1;
}

ReturnCode DosQueryFileInfo(HFile* handle, FileStatus* status) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  struct stat st;
  if (Sys.fstat(HFileAccess::Fd(*handle), &st) != 0) return ErrnoToCode(errno);
  *status = StatusOf(st);
  return kNoError;
}

ReturnCode DosQueryStatusAt(HPlace* place, FileStatus* status, OpenLinks links) {
  if (!place->isResolved()) return kErrorInvalidParameter;
  HPlace at = *place;
  int followed = 0;
  struct stat st;
  for (;;) {
    int rc = Sys.fstatat(at.dirFd(), at.name().c_str(), &st, AT_SYMLINK_NOFOLLOW);
    std::string match;
    if (rc != 0 && errno == ENOENT && MatchName(at.dirFd(), at.name(), &match)) {
      at.SetName(match);
      rc = Sys.fstatat(at.dirFd(), at.name().c_str(), &st, AT_SYMLINK_NOFOLLOW);
    }
    if (rc != 0) return errno == ENOENT ? kErrorFileNotFound : ErrnoToCode(errno);
    // A link is the answer itself with kRefuse; with kDefault its target is, when it is trusted.
    if (!S_ISLNK(st.st_mode) || links == OpenLinks::kRefuse) break;
    if (int refused = FollowTrustedLink(&at, &followed)) {
      if (refused == ENOENT || refused == ENOTDIR) return kErrorPathNotFound;
      return ErrnoToCode(refused);
    }
  }
  if (followed == 0) *place = at;
  *status = StatusOf(st);
  return kNoError;
}

ReturnCode DosQueryPathStatus(const char* path, FileStatus* status, OpenLinks links) {
  HPlace place;
  if (ReturnCode rc = DosResolve(path, &place)) return rc;
  return DosQueryStatusAt(&place, status, links);
}

ReturnCode DosQueryPathIdentity(const char* path, FileIdentity* identity) {
  FileStatus status;
  if (ReturnCode rc = DosQueryPathStatus(path, &status)) return rc;
  *identity = status.identity;
  return kNoError;
}

ReturnCode DosQueryFileIdentity(HFile* handle, FileIdentity* identity) {
  FileStatus status;
  if (ReturnCode rc = DosQueryFileInfo(handle, &status)) return rc;
  *identity = status.identity;
  return kNoError;
}

ReturnCode DosSetFileInfo(HFile* handle, const FileStatus& status) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  // The group first: giving a file to another group clears its set-group-ID bit, which the
  // permission bits then set again. Only a group that differs is asked for; the owner stays the
  // one who made the file.
  struct stat now;
  if (Sys.fstat(HFileAccess::Fd(*handle), &now) != 0) return ErrnoToCode(errno);
  if (now.st_gid != status.group &&
      Sys.fchown(HFileAccess::Fd(*handle), static_cast<uid_t>(-1), status.group) != 0)
    return ErrnoToCode(errno);
  if (Sys.fchmod(HFileAccess::Fd(*handle), static_cast<mode_t>(status.permissions & 07777)) != 0)
    return ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosResetBuffer(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (SyncFile(HFileAccess::Fd(*handle)) != 0)
    return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosStartWriteBack(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (StartWriteBack(HFileAccess::Fd(*handle)) != 0) return ErrnoToCode(errno);
  return kNoError;
}

namespace {
void ForgetLease(int fd);
}  // namespace

void HFile::CloseQuietly() {
  if (fd_ < 0) return;
  const int saved = errno;
  ForgetLease(fd_);
  Sys.close(fd_);
  fd_ = -1;
  position = 0;
  errno = saved;
}

ReturnCode DosClose(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  // The descriptor is gone after close() whatever it returns; it is never closed twice.
  ForgetLease(HFileAccess::Fd(*handle));
  int rc = Sys.close(HFileAccess::Fd(*handle));
  HFileAccess::Forget(handle);
  return rc == 0 || errno == EINTR ? kNoError : ErrnoToCode(errno);
}

// ---------------------------------------------------------------------------------------------
// Leases

namespace {

// The descriptors that hold a lease, or are taking one, and what became of it. Lock-free
// atomics, so that the signal handler may read and change them.
constexpr int kLeaseSlots = 4;
enum LeaseSlotState : int { kSlotFree, kSlotTaking, kSlotHeld, kSlotBroken };
std::atomic<int> LeaseFd[kLeaseSlots] = {-1, -1, -1, -1};
std::atomic<int> LeaseState[kLeaseSlots] = {};
std::atomic<bool> LeaseHandlerSet{false};

// How often a lease that a writer keeps off is asked for again.
constexpr uint32_t kLeaseRetryMilliseconds = 5;

// Lets go of the lease of `slot` when a writer waits for it (F_GETLEASE then no longer says
// F_RDLCK), and notes the break. Runs in the signal handler: it calls fcntl() itself, not through
// the table, whose test wrappers take locks.
void LetWriterIn(int slot) {
  int expected = kSlotHeld;
  const int fd = LeaseFd[slot].load();
  if (fd < 0 || LeaseState[slot].load() != kSlotHeld || ::fcntl(fd, F_GETLEASE) == F_RDLCK) return;
  if (LeaseState[slot].compare_exchange_strong(expected, kSlotBroken))
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
}

// SIGIO: some lease is being broken (the signal does not say which, F_SETSIG being 0): each one
// held is asked. A SIGIO from anywhere else finds none and is ignored, and never ends the run.
void OnLeaseBreak(int) {
  const int saved = errno;
  for (int slot = 0; slot < kLeaseSlots; ++slot) LetWriterIn(slot);
  errno = saved;
}

ReturnCode SetLeaseHandler() {
  if (LeaseHandlerSet.load()) return kNoError;
  struct sigaction action = {};
  action.sa_handler = OnLeaseBreak;
  sigemptyset(&action.sa_mask);
  // Interrupted calls go on: a read of the pass, or the writer's own open in this process.
  action.sa_flags = SA_RESTART;
  if (Sys.sigaction(SIGIO, &action, nullptr) != 0) return ErrnoToCode(errno);
  LeaseHandlerSet.store(true);
  return kNoError;
}

int SlotOf(int fd) {
  for (int slot = 0; slot < kLeaseSlots; ++slot)
    if (LeaseState[slot].load() != kSlotFree && LeaseFd[slot].load() == fd) return slot;
  return -1;
}

void FreeSlot(int slot) {
  LeaseState[slot].store(kSlotFree);
  LeaseFd[slot].store(-1);
}

void ForgetLease(int fd) {
  if (const int slot = SlotOf(fd); slot >= 0) FreeSlot(slot);
}

void Pause(uint32_t milliseconds) {
  struct timespec wait = {0, static_cast<long>(milliseconds) * 1000000L}, rest;
  while (Sys.nanosleep(&wait, &rest) != 0 && errno == EINTR) wait = rest;
}

}  // namespace

ReturnCode DosTakeLease(HFile* handle, uint32_t waitMilliseconds,
                        const std::function<void()>& waiting) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  const int fd = HFileAccess::Fd(*handle);
  if (ReturnCode rc = SetLeaseHandler()) return rc;
  int slot = SlotOf(fd);
  for (int free = 0; slot < 0 && free < kLeaseSlots; ++free) {
    int expected = kSlotFree;
    if (LeaseState[free].compare_exchange_strong(expected, kSlotTaking)) slot = free;
  }
  if (slot < 0) return kErrorSharingBufferExceeded;
  LeaseState[slot].store(kSlotTaking);
  LeaseFd[slot].store(fd);
  for (uint32_t waited = 0;;) {
    if (Sys.lease(fd, F_SETLEASE, F_RDLCK) == 0) break;
    const int err = errno;
    if (err != EAGAIN || waited >= waitMilliseconds) {
      FreeSlot(slot);
      if (err == EAGAIN) return kErrorSharingViolation;
      if (err == EINVAL || err == ENOLCK || err == EOPNOTSUPP) return kErrorSharingBufferExceeded;
      return ErrnoToCode(err);
    }
    if (waited == 0 && waiting) waiting();
    Pause(kLeaseRetryMilliseconds);
    waited += kLeaseRetryMilliseconds;
  }
  // Held from here; a break that came before the handler could know of it is found now.
  LeaseState[slot].store(kSlotHeld);
  LetWriterIn(slot);
  return kNoError;
}

bool DosLeaseUnbroken(HFile* handle) {
  if (!handle->isOpen()) return false;
  const int slot = SlotOf(HFileAccess::Fd(*handle));
  if (slot < 0) return false;
  LetWriterIn(slot);
  return LeaseState[slot].load() == kSlotHeld &&
         Sys.lease(HFileAccess::Fd(*handle), F_GETLEASE, 0) == F_RDLCK;
}

void DosReleaseLease(HFile* handle) {
  if (!handle->isOpen()) return;
  const int fd = HFileAccess::Fd(*handle);
  const int slot = SlotOf(fd);
  if (slot < 0) return;
  int expected = kSlotHeld;
  if (LeaseState[slot].compare_exchange_strong(expected, kSlotBroken))
    Sys.lease(fd, F_SETLEASE, F_UNLCK);
  FreeSlot(slot);
}
