// Files over POSIX: opens with share modes, positioned reads and writes, status, copy, delete,
// move, the lock of a directory and the standard streams.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/os.h"
#include "common/os_internal.h"
#include "common/os_linux.h"
#include "common/os_syscalls.h"

namespace {

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Why a path could not be opened as a file: a missing directory on the way is "path not
// found", a missing last component "file not found".
ReturnCode MissingCode(const std::string& path) {
  struct stat st;
  std::string parent = Parent(path);
  if (Sys.stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
  return kErrorFileNotFound;
}

// Takes the share lock on a freshly opened descriptor (see ShareLock).
ReturnCode TakeShareLock(int fd, bool write) {
  if (ShareLock(fd, write) == 0) return kNoError;
  int err = errno;
  if (err == EAGAIN || err == EACCES) return kErrorSharingViolation;
  // A file system without these locks cannot keep other writers off: the file is not used.
  if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return kErrorSharingBufferExceeded;
  return ErrnoToCode(err);
}

// The last component of `path`.
std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the symbolic link held open as `link` may be followed: it belongs to the running user
// or to the owner of the directory held open as `holder`, which holds it (the rule Linux applies
// in sticky directories). Asked on the descriptors, so that the link followed is the one asked.
bool TrustedLink(int holder, int link) {
  struct stat linkStatus, holderStatus;
  if (Sys.fstat(link, &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode)) return false;
  if (linkStatus.st_uid == Sys.geteuid()) return true;
  return Sys.fstat(holder, &holderStatus) == 0 && holderStatus.st_uid == linkStatus.st_uid;
}

// The target of the symbolic link held open as `link` (readlinkat with an empty path reads the
// link that the descriptor holds). Returns 0, or the errno of the failure.
int LinkTarget(int link, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length = Sys.readlinkat(link, "", buffer, sizeof buffer);
  if (length < 0) return errno;
  if (static_cast<size_t>(length) >= sizeof buffer) return ENAMETOOLONG;
  target->assign(buffer, static_cast<size_t>(length));
  return 0;
}

// How many links a path may pass through, as Linux allows.
constexpr int kMaxLinksOnTheWay = 40;

// Opens (O_PATH) the directory `path` from the directory `start` (an absolute path from "/"),
// one component at a time, following a symbolic link on the way only when it is trusted (see
// TrustedLink), and at most kMaxLinksOnTheWay of them. Returns the descriptor, or -1 with errno
// (ELOOP for a link that is refused). A link that another user planted on the way, or put in
// the place of a directory there meanwhile, cannot lead the caller elsewhere.
int OpenDirectoryOnTrustedLinks(int start, const std::string& path) {
  const int directory = kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC;
  std::vector<std::string> pending;  // the components still to walk, the next one last
  auto push = [&pending](const std::string& more) {
    std::vector<std::string> parts;
    for (size_t begin = 0; begin <= more.size();) {
      size_t slash = more.find('/', begin);
      if (slash == std::string::npos) slash = more.size();
      if (slash > begin) parts.push_back(more.substr(begin, slash - begin));
      begin = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  Descriptor current(Sys.openat(start, path[0] == '/' ? "/" : ".", directory, 0));
  for (int links = 0; current.get() >= 0 && !pending.empty();) {
    const std::string name = pending.back();
    pending.pop_back();
    Descriptor next(
        Sys.openat(current.get(), name.c_str(), kOpenToReachBelow | O_NOFOLLOW | O_CLOEXEC, 0));
    if (next.get() < 0) return -1;
    struct stat st;
    if (Sys.fstat(next.get(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
      current.reset(next.release());
      continue;
    }
    errno = !S_ISLNK(st.st_mode) ? ENOTDIR : ++links > kMaxLinksOnTheWay ? ELOOP : 0;
    if (errno == 0 && !TrustedLink(current.get(), next.get())) errno = ELOOP;
    std::string target;
    if (errno == 0) errno = LinkTarget(next.get(), &target);
    if (errno != 0) return -1;
    push(target);
    if (target[0] == '/') current.reset(Sys.openat(AT_FDCWD, "/", directory, 0));
  }
  return current.release();
}

// Opens with `flags` the target of the symbolic link `path` (relative to `dir`) when the link may
// be followed to write a file: it belongs to the running user or to the owner of the directory
// that holds it. A link that another user planted in a directory of the board must not make a
// run, as root above all, write where that user chose. Returns the errno of the failure (ELOOP
// for a link that is refused), or 0 with `*fd` open.
//
// Check and use are one step. The name may be swapped for another link at any moment (another
// member of the board's group may rename entries of its directory), so a check of the name and
// an open of the name could see two different links. The directory is held open, the link itself
// is opened without following it (O_PATH | O_NOFOLLOW), its owner and the directory's are asked
// on those descriptors, and the target is read from the link's own descriptor and opened from the
// held directory: the link that is followed is the link that was checked. The directories on the
// way to the target are walked the same way (links among them followed only when trusted), and
// the target itself must be no link (O_NOFOLLOW): a link to a link is refused.
int OpenThroughLink(int dir, const char* path, int flags, int* fd) {
  Descriptor holder(
      Sys.openat(dir, Parent(path).c_str(), kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0));
  if (holder.get() < 0) return errno;
  Descriptor link(Sys.openat(holder.get(), LastComponent(path).c_str(),
                             kOpenToReachBelow | O_NOFOLLOW | O_CLOEXEC, 0));
  if (link.get() < 0) return errno;
  // Whatever stands there now and is no link (another file put in its place since the first
  // open) is not taken either: the caller asked for a link.
  if (!TrustedLink(holder.get(), link.get())) return ELOOP;
  std::string target;
  if (int err = LinkTarget(link.get(), &target)) return err;
  const size_t slash = target.find_last_of('/');
  if (slash != std::string::npos) {
    holder.reset(OpenDirectoryOnTrustedLinks(holder.get(), target.substr(0, slash + 1)));
    if (holder.get() < 0) return errno;
    target.erase(0, slash + 1);
  }
  *fd = Sys.openat(holder.get(), target.c_str(), flags | O_NOFOLLOW, 0);
  return *fd < 0 ? errno : 0;
}

// One attempt at opening `path` (relative to `dir`, or AT_FDCWD) as written with `access`
// (O_RDONLY, O_WRONLY, O_WRONLY | O_APPEND). Returns the errno of the failure, or 0.
//
// No open waits, and only a regular file is taken. O_NONBLOCK keeps the open of a FIFO from
// waiting for its other end (a write open of one without a reader fails at once with ENXIO, as
// a socket does), and fstat then refuses whatever is not a regular file, before the caller reads,
// writes or truncates a byte: a FIFO, a device, and a directory, which POSIX opens for reading
// (only its first read would fail). O_NONBLOCK changes nothing for a regular file. That costs one
// fstat per open (in zub, per files.dat read). A symbolic link at the last component is
// followed by a read open; a write open follows only a trusted one (see OpenThroughLink).
int OpenExisting(int dir, const char* path, int access, OpenLinks links, int* fd) {
  const bool followAny = access == O_RDONLY && links == OpenLinks::kDefault;
  const int flags = access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followAny ? 0 : O_NOFOLLOW);
  *fd = Sys.openat(dir, path, flags, 0);
  int err = *fd < 0 ? errno : 0;
  // With O_NOFOLLOW a link at the last component fails with ELOOP.
  if (err == ELOOP && links == OpenLinks::kDefault) err = OpenThroughLink(dir, path, flags, fd);
  if (err != 0) return err;  // a link refused (ELOOP) or a FIFO without a reader (ENXIO): 5
  // What cannot be asked is not taken for a file either.
  struct stat st;
  err = Sys.fstat(*fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EACCES;
  if (err != 0) {
    Sys.close(*fd);
    *fd = -1;
  }
  return err;
}

// The access flags of an open in `mode`. An append open writes at the end of the file whatever
// the handle's position says: under Linux pwrite() on an O_APPEND descriptor ignores its offset,
// so no write of an append handle can land on bytes that were there before.
int AccessOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadExisting:
      return O_RDONLY;
    case OpenMode::kAppendOrCreate:
      return O_WRONLY | O_APPEND;
    case OpenMode::kHoldExisting:
      return O_RDWR;  // the write lock needs a descriptor open for writing
    default:
      return O_WRONLY;
  }
}

// The last steps of an open of `fd`: the share lock, then emptying for create-or-replace. A file
// that the open created (`name` relative to `dir`) goes again when these fail, so that a refused
// open leaves nothing behind (on a file system without share locks every create would leave an
// empty file). A sharing violation on it means another open got hold of it meanwhile: the file
// is theirs then.
ReturnCode FinishOpen(int fd, OpenMode mode, OpenAction done, int dir, const char* name,
                      HFile* handle, OpenAction* action) {
  const bool write = mode != OpenMode::kReadExisting;
  ReturnCode rc = TakeShareLock(fd, write);
  // A file with other names is not written: the write would reach every one of them. Asked on
  // the descriptor, under the lock, before anything is emptied.
  struct stat st;
  if (rc == kNoError && write && done == OpenAction::kExisted)
    rc = Sys.fstat(fd, &st) != 0 ? ErrnoToCode(errno)
         : st.st_nlink > 1       ? kErrorAccessDenied
                                 : kNoError;
  // The lock is held before the file is emptied: an open that is refused leaves the bytes of
  // the file that another open holds as they are.
  if (rc == kNoError && mode == OpenMode::kCreateReplace && done == OpenAction::kExisted) {
    if (Sys.ftruncate(fd, 0) != 0) rc = ErrnoToCode(errno);
    done = OpenAction::kTruncated;
  }
  // A file that root creates in the board belongs to the board's owner: it takes the owner and
  // group of its directory, so that the board's own user can go on writing it.
  if (rc == kNoError && done == OpenAction::kCreated && Sys.geteuid() == 0) {
    struct stat holder;
    if (Sys.fstatat(dir, Parent(name).c_str(), &holder, 0) != 0 ||
        Sys.fchown(fd, holder.st_uid, holder.st_gid) != 0)
      rc = ErrnoToCode(errno);
  }
  if (rc != kNoError) {
    Sys.close(fd);
    if (done == OpenAction::kCreated && rc != kErrorSharingViolation) Sys.unlinkat(dir, name, 0);
    return rc;
  }
  handle->fd = fd;
  handle->position = 0;
  if (action) *action = done;
  return kNoError;
}

// Opens the kept match of `written`, when there is one that still opens.
bool OpenKept(const char* written, int access, OpenLinks links, int* fd) {
  thread_local std::string below;
  int dir = AT_FDCWD;
  if (!IsPlatformPath(written) || !FindKeptMatch(written, &dir, &below)) return false;
  if (OpenExisting(dir, below.c_str(), access, links, fd) == 0) return true;
  ForgetMatch(written);
  return false;
}

// DosOpen of `written`, whose Linux path is `named`.
ReturnCode OpenNamed(const char* written, const LinuxPath& named, OpenMode mode, OpenLinks links,
                     HFile* handle, OpenAction* action) {
  const bool write = mode != OpenMode::kReadExisting;
  const int access = AccessOf(mode);
  int fd = -1;
  const char* path = named.c_str();
  const char* target = path;
  std::string resolved;  // built only when `path` does not exist as written
  // Every path here starts with the drive's directory, which `dir` holds open, or is a Linux
  // path taken from the current directory.
  const int dir = named.dirFd();
  auto below = [&named](const char* full) {
    return named.dirFd() == AT_FDCWD ? full : full[named.fixed()] ? full + named.fixed() : ".";
  };
  OpenAction done = OpenAction::kExisted;
  bool parentFound = true;
  int err = 0;
  if (mode == OpenMode::kCreateNew) {
    // O_EXCL refuses a name that exists as written, a symbolic link included, and never follows
    // one; a name that exists in another case is refused before.
    err = Exists(path) ? EEXIST : 0;
    if (err == 0) {
      resolved = ResolvePath(path, true, &parentFound, named.fixed());
      target = resolved.c_str();
      if (resolved != path && Exists(resolved)) err = EEXIST;
    }
    if (err == 0) {
      fd = Sys.openat(dir, below(target), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      err = fd < 0 ? errno : 0;
      done = OpenAction::kCreated;
    }
  } else {
    err = OpenExisting(dir, below(target), access, links, &fd);
    if (err == ENOENT || err == ENOTDIR) {
      resolved = ResolvePath(path, true, &parentFound, named.fixed());
      if (resolved != path) {
        target = resolved.c_str();
        err = OpenExisting(dir, below(target), access, links, &fd);
        if (err == 0 && named.translated()) KeepMatch(written, dir, below(target));
      }
    }
  }
  // A missing file is created exclusively, so that we know it is ours; should another open
  // create it first, the loop opens the file that exists then.
  for (int attempt = 0; write && mode != OpenMode::kCreateNew && mode != OpenMode::kHoldExisting &&
                        err == ENOENT && attempt < 8;
       ++attempt) {
    fd = Sys.openat(dir, below(target), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = fd < 0 ? errno : 0;
    if (err == 0) done = OpenAction::kCreated;
    if (err == EEXIST) err = OpenExisting(dir, below(target), access, links, &fd);
  }
  if (err == ENOENT) return parentFound ? kErrorFileNotFound : kErrorPathNotFound;
  if (err != 0) return ErrnoToCode(err);
  return FinishOpen(fd, mode, done, dir, below(target), handle, action);
}

}  // namespace

ReturnCode DosOpen(const char* path, OpenMode mode, HFile* handle, OpenAction* action,
                   OpenLinks links) {
  *handle = HFile{};
  if (!path || !*path) return kErrorInvalidParameter;
  int fd = -1;
  if (mode != OpenMode::kCreateNew && OpenKept(path, AccessOf(mode), links, &fd))
    return FinishOpen(fd, mode, OpenAction::kExisted, AT_FDCWD, nullptr, handle, action);
  LinuxPath named(path);
  if (named.error()) return named.error();
  return OpenNamed(path, named, mode, links, handle, action);
}

ReturnCode DosRead(HFile* handle, void* buffer, size_t count, size_t* actual) {
  *actual = 0;
  if (!handle->isOpen()) return kErrorInvalidHandle;
  char* out = static_cast<char*>(buffer);
  while (*actual < count) {
    ssize_t got =
        Sys.pread(handle->fd, out + *actual, count - *actual, static_cast<off_t>(handle->position));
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
    ssize_t put =
        Sys.pwrite(handle->fd, in + done, count - done, static_cast<off_t>(handle->position));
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

ReturnCode DosSetFilePtr(HFile* handle, uint64_t offset, SeekOrigin origin) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (origin == SeekOrigin::kBegin) {
    handle->position = offset;
    return kNoError;
  }
  struct stat st;
  if (Sys.fstat(handle->fd, &st) != 0) return ErrnoToCode(errno);
  handle->position = static_cast<uint64_t>(st.st_size) + offset;
  return kNoError;
}

namespace {

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.cbFile = static_cast<uint64_t>(st.st_size);
  status.permissions = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  status.modified = Nanoseconds(st.st_mtim);
  status.changed = Nanoseconds(st.st_ctim);
  status.links = static_cast<uint64_t>(st.st_nlink);
  status.symbolicLink = S_ISLNK(st.st_mode);
  return status;
}

}  // namespace

bool SameFileVersion(const FileStatus& before, const FileStatus& now) {
  return before.identity == now.identity && before.cbFile == now.cbFile &&
         before.modified == now.modified && before.changed == now.changed;
}

ReturnCode DosQueryFileInfo(HFile* handle, FileStatus* status) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  struct stat st;
  if (Sys.fstat(handle->fd, &st) != 0) return ErrnoToCode(errno);
  *status = StatusOf(st);
  return kNoError;
}

ReturnCode DosQueryPathStatus(const char* path, FileStatus* status, OpenLinks links) {
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  struct stat st;
  const int rc = links == OpenLinks::kRefuse ? Sys.lstat(resolved.c_str(), &st)
                                             : Sys.stat(resolved.c_str(), &st);
  if (rc != 0) return errno == ENOENT ? MissingCode(resolved) : ErrnoToCode(errno);
  *status = StatusOf(st);
  return kNoError;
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
  // The owner first: giving a file away clears its set-user-ID and set-group-ID bits, which the
  // permission bits then set again.
  if (Sys.geteuid() == 0 && Sys.fchown(handle->fd, status.owner, status.group) != 0)
    return ErrnoToCode(errno);
  if (Sys.fchmod(handle->fd, static_cast<mode_t>(status.permissions & 07777)) != 0)
    return ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosResetBuffer(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (SyncFile(handle->fd) != 0) return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosStartWriteBack(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (StartWriteBack(handle->fd) != 0) return ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosClose(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  // The descriptor is gone after close() whatever it returns; it is never closed twice.
  int rc = Sys.close(handle->fd);
  *handle = HFile{};
  return rc == 0 || errno == EINTR ? kNoError : ErrnoToCode(errno);
}

namespace {

// Copies `size` bytes from `in` to `out`, both at offset 0; on a failure `side` tells which of
// the two it concerned. Within one file system the kernel copies (and may share extents); where
// it cannot, or fails without saying which file is at fault, a plain read and write loop goes on
// from where it stopped.
ReturnCode CopyBytes(HFile* in, HFile* out, uint64_t size, CopySide* side) {
  uint64_t copied = 0;
  while (copied < size) {
    off_t from = static_cast<off_t>(copied), to = static_cast<off_t>(copied);
    ssize_t n = KernelCopy(in->fd, &from, out->fd, &to, size - copied);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) {  // the source is shorter than it was
      *side = CopySide::kSource;
      return kErrorHandleEof;
    }
    if (errno == EINTR) continue;
    if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
      *side = CopySide::kTarget;
      return kErrorDiskFull;
    }
    break;
  }
  if (copied == size) return kNoError;
  std::vector<char> buffer(1 << 20);
  in->position = out->position = copied;
  while (copied < size) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - copied));
    size_t got = 0;
    ReturnCode rc = DosRead(in, buffer.data(), want, &got);
    if (rc == kNoError && got == 0) rc = kErrorHandleEof;
    if (rc != kNoError) {
      *side = CopySide::kSource;
      return rc;
    }
    if ((rc = DosWrite(out, buffer.data(), got))) {
      *side = CopySide::kTarget;
      return rc;
    }
    copied += got;
  }
  return kNoError;
}

// Syncs the directory that holds `path`, so that a name created or changed in it lasts a crash.
// A hint on top of what the caller did: its failure changes nothing the caller can mend.
void SyncDirectoryOf(const std::string& path) {
  int dir = Sys.open(Parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir >= 0) {
    SyncDirectory(dir);
    Sys.close(dir);
  }
}

// DosCopy, with `*side` set to the file that a failure concerned.
ReturnCode Copy(const char* source, const char* target, bool replace, CopySide* side) {
  HFile in, out;
  *side = CopySide::kSource;
  if (ReturnCode rc = DosOpen(source, OpenMode::kReadExisting, &in)) return rc;
  FileStatus status;
  ReturnCode rc = DosQueryFileInfo(&in, &status);
  if (rc != kNoError) {
    DosClose(&in);
    return rc;
  }
  *side = CopySide::kTarget;
  LinuxPath to(target);
  const std::string resolved =
      to.error() ? std::string() : ResolvePath(to.c_str(), false, nullptr, to.fixed());
  if (to.error() || (!replace && Exists(resolved))) {
    DosClose(&in);
    return to.error() ? to.error() : kErrorAccessDenied;
  }
  OpenAction action = OpenAction::kExisted;
  rc = OpenNamed(target, to, OpenMode::kCreateReplace, OpenLinks::kDefault, &out, &action);
  if (rc != kNoError) {
    DosClose(&in);
    return rc;
  }
  rc = CopyBytes(&in, &out, status.cbFile, side);
  if (rc == kNoError) rc = DosResetBuffer(&out);
  FileStatus written;
  if (rc == kNoError) rc = DosQueryFileInfo(&out, &written);
  if (rc == kNoError && written.cbFile != status.cbFile) rc = kErrorHandleEof;
  ReturnCode closeOut = DosClose(&out);
  DosClose(&in);
  if (rc == kNoError) rc = closeOut;
  // A target this copy created and could not fill goes again; one that was there before stays
  // emptied or cut short, which the result tells.
  if (action == OpenAction::kCreated) {
    if (rc != kNoError) Sys.unlink(resolved.c_str());
    if (rc == kNoError) SyncDirectoryOf(resolved);
  }
  return rc;
}

}  // namespace

ReturnCode DosResetDirectoryOf(const char* path) {
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  Descriptor dir(Sys.open(Parent(resolved).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return ErrnoToCode(errno);
  if (SyncDirectory(dir.get()) != 0) return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosCopy(const char* source, const char* target, bool replace, CopySide* failed) {
  CopySide side = CopySide::kSource;
  ReturnCode rc = Copy(source, target, replace, &side);
  if (failed) *failed = rc == kNoError ? CopySide::kNone : side;
  return rc;
}

ReturnCode DosDelete(const char* path) {
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  if (Sys.unlink(resolved.c_str()) == 0) return kNoError;
  return errno == ENOENT ? MissingCode(resolved) : ErrnoToCode(errno);
}

ReturnCode DosDeleteOwnFile(const char* path) {
  if (!path || !*path) return kErrorInvalidParameter;
  LinuxPath named(path);
  if (named.error()) return named.error();
  struct stat st;
  if (Sys.lstat(named.c_str(), &st) != 0) return ErrnoToCode(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (Sys.unlink(named.c_str()) == 0) return kNoError;
  return ErrnoToCode(errno);
}

ReturnCode DosMove(const char* from, const char* to, MoveMode mode) {
  if (!from || !*from || !to || !*to) return kErrorInvalidParameter;
  std::string source, target;
  if (ReturnCode rc = ResolveWritten(from, &source)) return rc;
  if (ReturnCode rc = ResolveWritten(to, &target)) return rc;
  int rc = mode == MoveMode::kReplace ? Sys.rename(source.c_str(), target.c_str())
                                      : RenameNoReplace(source.c_str(), target.c_str());
  // ENOENT names no side: a present source means that the target's directory is missing.
  if (rc != 0) {
    int err = errno;
    if (err != ENOENT) return ErrnoToCode(err);
    return Exists(source) ? kErrorPathNotFound : MissingCode(source);
  }
  // rename() is atomic, but durable only once the directory that now names the file is synced.
  // The rename has happened whatever the sync says, so the result is the rename's.
  SyncDirectoryOf(target);
  return kNoError;
}

namespace {

// The lock file: readable and writable by the directory's user and group, by no one else.
constexpr mode_t kLockFileMode = 0660;

// Opens the lock file in `dir` for reading and writing, creating it when missing; `*created`
// tells whether this open made it. Returns the descriptor, or -1 with errno. Should another run
// create or remove it at the same moment, the loop opens what stands there then.
int OpenLockFile(int dir, bool* created) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    fd = Sys.openat(dir, kLockFileName, flags | O_CREAT | O_EXCL, kLockFileMode);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = Sys.openat(dir, kLockFileName, flags, 0);
    if (fd < 0 && errno != ENOENT) break;
  }
  return fd;
}

// A lock file that this run created gets its mode whatever the umask, and, made by root, the
// owner and group of its directory, so that the board's own user can open it next time.
ReturnCode FitLockFile(int dir, int fd) {
  struct stat holder;
  if (Sys.fchmod(fd, kLockFileMode) != 0) return ErrnoToCode(errno);
  if (Sys.geteuid() == 0 &&
      (Sys.fstat(dir, &holder) != 0 || Sys.fchown(fd, holder.st_uid, holder.st_gid) != 0))
    return ErrnoToCode(errno);
  return kNoError;
}

}  // namespace

ReturnCode DosLockDirectory(const char* path, HFile* lock) {
  *lock = HFile{};
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  Descriptor dir(Sys.open(resolved.c_str(), kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return ErrnoToCode(errno);
  bool created = false;
  Descriptor file(OpenLockFile(dir.get(), &created));
  // O_NOFOLLOW refuses a link in the lock file's place with ELOOP: 5.
  if (file.get() < 0) return ErrnoToCode(errno);
  // Only a regular file with no other name is the lock: a FIFO or a device would not lock
  // anything (O_NONBLOCK kept their open from waiting), and a file with other names could be
  // opened by someone through a name in a directory that he may write.
  struct stat st;
  ReturnCode rc = Sys.fstat(file.get(), &st) != 0            ? ErrnoToCode(errno)
                  : !S_ISREG(st.st_mode) || st.st_nlink != 1 ? kErrorAccessDenied
                  : created                                  ? FitLockFile(dir.get(), file.get())
                                                             : kNoError;
  // The write lock needs the file open for writing, and a read lock, which would keep it off too,
  // needs it open for reading: only those who may write the directory's files (the lock file's
  // user and group) can hold it. An open-file-description lock, like the share locks, belongs to
  // the open, so a second open in this process is held off as one in another process is, and the
  // kernel lets go when the last descriptor closes, also when the process is killed. (Locks of
  // flock(), which any reader of the directory could take on the directory itself, do not meet
  // these.)
  if (rc == kNoError && ShareLock(file.get(), true) != 0)
    rc = errno == EAGAIN || errno == EACCES ? kErrorSharingViolation : ErrnoToCode(errno);
  if (rc != kNoError) {
    // A lock file that this run made and could not fit goes again: root's would stay closed to
    // the board's user.
    if (created) Sys.unlinkat(dir.get(), kLockFileName, 0);
    return rc;
  }
  lock->fd = file.release();
  return kNoError;
}

unsigned DosOpenStandardStreams() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (Sys.fstat(fd, &st) == 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free descriptor is this one: those below it are open by now.
    int opened = Sys.open("/dev/null", O_RDWR, 0);
    if (opened >= 0 && opened != fd) Sys.close(opened);
  }
  return closed;
}
