// The lock of a directory: an open-file-description lock on a lock file in it, which only the
// directory's writers can hold.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/locks.h"
#include "common/os/os_files.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"
#include "common/os/places.h"

namespace {

// The lock file: readable and writable by the directory's user and group, by no one else.
constexpr mode_t kLockFileMode = 0660;

// Opens the lock file `name` in `dir` for reading and writing, creating it when missing;
// `*created` tells whether this open made it. Returns the descriptor, or -1 with errno. Should
// another process create or remove it at the same moment, the loop opens what stands there then.
int OpenLockFile(int dir, const char* name, bool* created) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    fd = Sys.openat(dir, name, flags | O_CREAT | O_EXCL, kLockFileMode);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = Sys.openat(dir, name, flags, 0);
    if (fd < 0 && errno != ENOENT) break;
  }
  return fd;
}

// A lock file that this run created gets its mode whatever the umask, so that the board's group
// can open it next time.
ReturnCode FitLockFile(int fd) {
  if (Sys.fchmod(fd, kLockFileMode) != 0) return ErrnoToCode(errno);
  return kNoError;
}

// Whether the lock file of status `st` may be used: the directory's owner has it (a run of his
// made it), so only the directory's user and group can open it once it has
// kLockFileMode (which FitLockFile gives it). A lock file of another user (a group member's) has
// the mode he chose, and whoever he lets read it could keep runs out with read locks: it is not
// used. Every run judges a lock file alike, whoever runs it, so all of them use the same files.
bool TrustedLockFile(const struct stat& holder, const struct stat& st) {
  return st.st_uid == holder.st_uid;
}

// What a lock file gave: the write lock, a read lock (another open holds one there, nobody the
// write lock), nothing because it is not used (not trusted), or the failure's code.
enum class LockTaken { kWrite, kRead, kSkipped, kFailed };

// Takes the write lock on the open lock file `fd`, or a read lock where another open holds one;
// `*rc` receives the failure's code. The write lock needs the file open for writing: only those
// who may write the directory's files (the lock file's user and group) can hold it. An
// open-file-description lock, like the share locks, belongs to the open, so a second open in this
// process is held off as one in another process is, and the kernel lets go when the last
// descriptor closes, also when the process is killed. (Locks of flock(), which any reader of the
// directory could take on the directory itself, do not meet these.) A read lock, which anyone who
// may read the file can take, keeps the write lock off but not another read lock: the caller
// goes on to the next lock file then.
LockTaken LockOpenFile(int fd, ReturnCode* rc) {
  if (ShareLock(fd, true) == 0) return LockTaken::kWrite;
  if ((errno == EAGAIN || errno == EACCES) && ShareLock(fd, false) == 0) return LockTaken::kRead;
  *rc = errno == EAGAIN || errno == EACCES ? kErrorSharingViolation : ErrnoToCode(errno);
  return LockTaken::kFailed;
}

// Opens and locks the lock file `name` in the directory `dir` of status `holder` into `file`;
// `*rc` receives the failure's code.
LockTaken TakeLockFile(int dir, const struct stat& holder, const char* name, HFile* file,
                       ReturnCode* rc) {
  bool created = false;
  Descriptor fd(OpenLockFile(dir, name, &created));
  // O_NOFOLLOW refuses a link in the lock file's place with ELOOP: 5. Another user's file that
  // this run may not write is passed over as any other of his.
  if (fd.get() < 0) {
    const int err = errno;
    struct stat st;
    if (err == EACCES && Sys.fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && !TrustedLockFile(holder, st))
      return LockTaken::kSkipped;
    *rc = ErrnoToCode(err);
    return LockTaken::kFailed;
  }
  // Only a regular file with one name is the lock: a FIFO or a device would not lock anything
  // (O_NONBLOCK kept their open from waiting), a file with other names could be opened by someone
  // through a name in a directory that he may write, and one with none was removed meanwhile.
  struct stat st;
  if (Sys.fstat(fd.get(), &st) != 0) {
    *rc = ErrnoToCode(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_nlink == 0 || HasOtherNames(StatusOf(st))) {
    *rc = kErrorAccessDenied;
  } else {
    *rc = created ? FitLockFile(fd.get()) : kNoError;
  }
  // What this run made is the owner's unless the runner is not the owner.
  if (*rc == kNoError && !TrustedLockFile(holder, st)) {
    if (created) Sys.unlinkat(dir, name, 0);
    return LockTaken::kSkipped;
  }
  // The owner's lock file of another mode (a run cut off before it gave the mode, an older one's
  // umask) gets kLockFileMode from whoever may give it, so that others cannot open it again.
  if (*rc == kNoError && !created && (st.st_mode & 07777) != kLockFileMode &&
      (Sys.geteuid() == 0 || Sys.geteuid() == st.st_uid))
    Sys.fchmod(fd.get(), kLockFileMode);
  LockTaken taken = LockTaken::kFailed;
  if (*rc == kNoError) taken = LockOpenFile(fd.get(), rc);
  if (taken == LockTaken::kFailed) {
    // A lock file that this run made and could not fit goes again: one closed to the group would
    // keep the board's other users out.
    if (created && *rc != kErrorSharingViolation) Sys.unlinkat(dir, name, 0);
    return taken;
  }
  HFileAccess::Adopt(file, fd.release());
  return taken;
}

}  // namespace

// Why two holders exclude each other: a holder keeps a read lock on every lock file before the
// one it holds for writing. Of two holders, the one whose write-locked file comes first holds it
// while the other passed it, which needs a read lock there: impossible while the write lock is
// held, and a write lock is impossible while the read lock is held. So they cannot both hold.
// A lock file that is not used is passed by every holder alike, whoever runs it.
ReturnCode DosLockDirectory(const char* path, DirectoryLock* lock) {
  *lock = DirectoryLock{};
  if (!path || !*path) return kErrorInvalidParameter;
  // The directory itself is the place of "." in it, walked as every path is.
  HPlace place;
  if (ReturnCode rc = DosResolve((std::string(path) + "/.").c_str(), &place)) return rc;
  const int dirFd = place.dirFd();
  Descriptor dir(dirFd == AT_FDCWD
                     ? Sys.openat(AT_FDCWD, ".", kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0)
                     : Sys.openat(dirFd, ".", kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return ErrnoToCode(errno);
  struct stat holder;
  if (Sys.fstat(dir.get(), &holder) != 0) return ErrnoToCode(errno);
  DirectoryLock taking;
  ReturnCode rc = kNoError;
  bool read = false;  // a lock file held a read lock
  for (int n = 0; n < kLockFiles; ++n) {
    const std::string name =
        n == 0 ? std::string(kLockFileName) : std::string(kLockFileName) + "." + std::to_string(n);
    const LockTaken taken = TakeLockFile(dir.get(), holder, name.c_str(), &taking.files[n], &rc);
    if (taken == LockTaken::kFailed) return rc;
    if (taken == LockTaken::kWrite) {
      // The files passed keep their read locks.
      *lock = std::move(taking);
      return kNoError;
    }
    read = read || taken == LockTaken::kRead;
  }
  // No lock file gave the write lock: none could be used, or readers hold every one that can
  // (another holder meets the write lock, never read locks alone). The read locks stay held: they
  // keep every other holder's write lock off while the caller decides whether to go on.
  if (!read) return kErrorAccessDenied;
  *lock = std::move(taking);
  return kErrorSharingBufferExceeded;
}
