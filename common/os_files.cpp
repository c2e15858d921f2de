// Files over POSIX: opens with share modes, positioned reads and writes, copy, delete, move,
// and the translation of the original platform's paths and the case-insensitive path lookup
// they share.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/os.h"
#include "common/os_internal.h"
#include "common/os_syscalls.h"

namespace {

bool SameIgnoringCase(const char* a, std::string_view b) {
  size_t i = 0;
  for (; i < b.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x == 0) return false;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return a[i] == 0;
}

// The entry of directory `dir` whose name equals `name` but for the case of ASCII letters; of
// several, the least by byte order, so that the choice does not depend on the directory's order.
bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string* match) {
  DIR* stream = Sys.opendir(dir.empty() ? "." : dir.c_str());
  if (!stream) return false;
  bool found = false;
  while (struct dirent* entry = Sys.readdir(stream)) {
    if (!SameIgnoringCase(entry->d_name, name)) continue;
    if (!found || std::strcmp(entry->d_name, match->c_str()) < 0) *match = entry->d_name;
    found = true;
  }
  Sys.closedir(stream);
  return found;
}

bool Exists(const std::string& path) {
  struct stat st;
  return Sys.lstat(path.c_str(), &st) == 0;
}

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

// Takes the share lock on a freshly opened descriptor. POSIX record locks (F_SETLK) belong to
// the process and would let a second open in this process through; open-file-description locks
// (F_OFD_SETLK) belong to the open itself, so two opens in one process conflict as two opens in
// two processes do. They are advisory: only opens through this layer are held off.
ReturnCode TakeShareLock(int fd, bool write) {
  struct flock lock = {};
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (Sys.fcntl(fd, F_OFD_SETLK, &lock) == 0) return kNoError;
  int err = errno;
  if (err == EAGAIN || err == EACCES) return kErrorSharingViolation;
  // A file system without these locks cannot keep other writers off: the file is not used.
  if (err == ENOLCK || err == EINVAL || err == EOPNOTSUPP) return kErrorSharingBufferExceeded;
  return ErrnoToCode(err);
}

// Whether the symbolic link `path` (relative to `dir`) may be followed to write a file: it
// belongs to the running user or to the owner of the directory that holds it. A link that
// another user planted in a directory of the board must not make a run, as root above all,
// write where that user chose.
bool TrustedLink(int dir, const char* path) {
  struct stat link, holder;
  if (Sys.fstatat(dir, path, &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode))
    return false;
  if (link.st_uid == Sys.geteuid()) return true;
  return Sys.fstatat(dir, Parent(path).c_str(), &holder, 0) == 0 && holder.st_uid == link.st_uid;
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
// followed by a read open; a write open follows only a trusted one (see OpenLinks).
int OpenExisting(int dir, const char* path, int access, OpenLinks links, int* fd) {
  const bool followAny = access == O_RDONLY && links == OpenLinks::kDefault;
  const int flags = access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followAny ? 0 : O_NOFOLLOW);
  *fd = Sys.openat(dir, path, flags, 0);
  int err = *fd < 0 ? errno : 0;
  // With O_NOFOLLOW a link at the last component fails with ELOOP.
  if (err == ELOOP && links == OpenLinks::kDefault && TrustedLink(dir, path)) {
    *fd = Sys.openat(dir, path, flags & ~O_NOFOLLOW, 0);
    err = *fd < 0 ? errno : 0;
  }
  if (err != 0) return err == ELOOP || err == ENXIO ? EACCES : err;
  // What cannot be asked is not taken for a file either.
  struct stat st;
  err = Sys.fstat(*fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EACCES;
  if (err != 0) {
    Sys.close(*fd);
    *fd = -1;
  }
  return err;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return Sys.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------------
// Paths of the original platform

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool HasDrive(const char* path) {
  char letter = static_cast<char>(path[0] | 0x20);
  return letter >= 'a' && letter <= 'z' && path[1] == ':';
}

// Whether `path` needs translating: it holds a '\\' or starts with a drive. No system call.
bool IsPlatformPath(const char* path) {
  return HasDrive(path) || std::strchr(path, '\\');
}

// The folder of the drive map: $WINEPREFIX/dosdevices, else $HOME/.wine/dosdevices; empty when
// neither variable is set.
std::string DriveMapFolder() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix && *prefix) return std::string(prefix) + "/dosdevices";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.wine/dosdevices";
  return {};
}

struct Drive {
  bool mapped = false;
  std::string directory;  // ends with '/'
  int fd = -1;            // the directory, held for the process; -1 when it does not open
};

// Reads the entry `letter`: (lower case) of the drive map. A link names the drive's directory
// by its target, relative to the map folder when the target is relative; any other entry is the
// directory itself. A link to a missing directory, or to a file, still maps the drive: the paths
// on it are then not found.
Drive ReadDrive(char letter) {
  Drive drive;
  std::string folder = DriveMapFolder();
  if (folder.empty()) return drive;
  std::string entry = folder + "/" + letter + ":";
  struct stat st;
  if (Sys.lstat(entry.c_str(), &st) != 0) return drive;
  drive.mapped = true;
  drive.directory = entry;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t length = Sys.readlink(entry.c_str(), target.data(), target.size());
    // A link that changed since the lstat, or cannot be read, is left to the kernel to follow.
    if (length > 0 && static_cast<size_t>(length) < target.size()) {
      std::string text(target.data(), static_cast<size_t>(length));
      drive.directory = text[0] == '/' ? text : folder + "/" + text;
    }
  }
  while (drive.directory.size() > 1 && drive.directory.back() == '/') drive.directory.pop_back();
  if (drive.directory != "/") drive.directory += '/';
  // Opens below the drive start from this descriptor: the kernel then walks only the
  // components below the drive's directory, as it does for a path relative to the current one.
  drive.fd = Sys.open(drive.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  return drive;
}

// The drive of `letter`, read from the map once per process; safe on any thread.
const Drive& DriveOf(char letter) {
  static std::once_flag readOnce[26];
  static Drive drives[26];
  int k = (letter | 0x20) - 'a';
  std::call_once(readOnce[k], [k] { drives[k] = ReadDrive(static_cast<char>('a' + k)); });
  return drives[k];
}

}  // namespace

LinuxPath::LinuxPath(const char* path) : path_(path) {
  if (!IsPlatformPath(path)) return;
  const bool drive = HasDrive(path);
  translated_ = true;
  const char* rest = path;
  if (drive) {
    const Drive& map = DriveOf(path[0]);
    if (!map.mapped) {
      error_ = kErrorInvalidDrive;
      return;
    }
    text_ = map.directory;
    fixed_ = text_.size();
    if (map.fd >= 0) dirFd_ = map.fd;
    rest = path + 2;  // "F:\rest" and "F:rest" alike name rest below the drive's directory
  } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    error_ = kErrorPathNotFound;  // a network path: no share of another machine is reached
    return;
  }
  text_.reserve(text_.size() + std::strlen(rest));
  for (; *rest; ++rest) {
    if (!IsSeparator(*rest)) {
      text_ += *rest;
    } else if (text_.empty() || text_.back() != '/') {
      text_ += '/';
    }
  }
}

std::string ResolvePath(const char* path, bool knownMissing, bool* parentFound, size_t fixed) {
  std::string written(path);
  if (parentFound) *parentFound = true;
  if (written.empty() || (!knownMissing && Exists(written))) return written;
  // Most misses are of the last component alone: when its directory exists as written, that
  // directory is the only one scanned.
  size_t slash = written.find_last_of('/');
  std::string parent = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : written.substr(0, slash);
  if (IsDirectory(parent)) {
    std::string match;
    std::string_view last(written.data() + (slash + 1));  // slash + 1 is 0 without a slash
    if (last.empty() || !FindIgnoringCase(parent, last, &match)) return written;
    return written.substr(0, slash + 1) + match;
  }
  std::string out;
  size_t i = 0;
  if (fixed > 0) {
    // A drive's directory is taken as it is; a missing one leaves every path on it unfound.
    out = written.substr(0, fixed);
    i = fixed;
    if (!IsDirectory(out)) {
      if (parentFound) *parentFound = false;
      return written;
    }
  } else if (written[0] == '/') {
    out = "/";
    i = 1;
  }
  while (i <= written.size()) {
    size_t end = written.find('/', i);
    if (end == std::string::npos) end = written.size();
    std::string_view part(written.data() + i, end - i);
    std::string candidate = out + std::string(part);
    if (part.empty() || part == "." || part == ".." || Exists(candidate)) {
      out = candidate;
    } else {
      std::string match;
      if (!FindIgnoringCase(out, part, &match)) {
        // Nothing matches: the path stays as written from here on. Its directory exists only
        // if this was the last component.
        if (parentFound) *parentFound = end == written.size();
        return out + written.substr(i);
      }
      out += match;
    }
    if (end == written.size()) break;
    out += '/';
    i = end + 1;
  }
  return out;
}

namespace {

// The Linux path that `path` names, its case resolved as an open would find it (see
// ResolvePath); or the code of a path that has none (an unmapped drive, a network path).
ReturnCode ResolveWritten(const char* path, std::string* resolved) {
  LinuxPath named(path);
  if (named.error()) return named.error();
  *resolved = ResolvePath(named.c_str(), false, nullptr, named.fixed());
  return kNoError;
}

}  // namespace

ReturnCode ErrnoToCode(int err) {
  switch (err) {
    case 0:
      return kNoError;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case ELOOP:  // a link refused, or too many links on the way
    case ENXIO:  // a FIFO without a reader, a socket, a device that is not there
      return kErrorAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorFilenameExceedRange;
    case EINVAL:
      return kErrorInvalidParameter;
    case EAGAIN:
      return kErrorSharingViolation;
    default:
      return kErrorGenFailure;
  }
}

namespace {

// The matches of paths of the original platform that opened, by the path as written: the
// drive's directory held open and the match below it. area.dat of the original platform writes
// its paths in whatever case, and a drive's files rarely have that case on the disk, so without
// these every open of such a path would translate it and scan its directories again. A kept
// match is opened first; when it no longer opens, the path is matched afresh. Linux paths are
// not kept: they cost what they always did.
class MatchCache {
 public:
  // The match of `written` into `dir` and `below` (whose buffer the caller reuses).
  bool Find(const char* written, int* dir, std::string* below) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = matches_.find(written);
    if (found == matches_.end()) return false;
    *dir = found->second.dir;
    below->assign(found->second.below);
    return true;
  }
  void Keep(const char* written, int dir, const char* below) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (matches_.size() >= kMaxKept) matches_.clear();
    matches_[written] = Match{dir, below};
  }
  void Forget(const char* written) {
    std::lock_guard<std::mutex> hold(mutex_);
    matches_.erase(written);
  }

 private:
  struct Match {
    int dir;
    std::string below;
  };
  static constexpr size_t kMaxKept = 1 << 16;
  std::mutex mutex_;
  std::unordered_map<std::string, Match> matches_;
};

MatchCache Matches;

// The access flags of an open in `mode`. An append open writes at the end of the file whatever
// the handle's position says: under Linux pwrite() on an O_APPEND descriptor ignores its offset,
// so no write of an append handle can land on bytes that were there before.
int AccessOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadExisting:
      return O_RDONLY;
    case OpenMode::kAppendOrCreate:
      return O_WRONLY | O_APPEND;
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
  if (!IsPlatformPath(written) || !Matches.Find(written, &dir, &below)) return false;
  if (OpenExisting(dir, below.c_str(), access, links, fd) == 0) return true;
  Matches.Forget(written);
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
        if (err == 0 && named.translated()) Matches.Keep(written, dir, below(target));
      }
    }
  }
  // A missing file is created exclusively, so that we know it is ours; should another open
  // create it first, the loop opens the file that exists then.
  for (int attempt = 0; write && mode != OpenMode::kCreateNew && err == ENOENT && attempt < 8;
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

ReturnCode DosQueryPathInfo(const char* path, char* buffer, size_t size) {
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  if (resolved.size() >= size) return kErrorFilenameExceedRange;
  std::memcpy(buffer, resolved.c_str(), resolved.size() + 1);
  return kNoError;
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
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  struct stat st;
  if (Sys.stat(resolved.c_str(), &st) != 0)
    return errno == ENOENT ? MissingCode(resolved) : ErrnoToCode(errno);
  *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return kNoError;
}

ReturnCode DosQueryFileIdentity(HFile* handle, FileIdentity* identity) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  struct stat st;
  if (Sys.fstat(handle->fd, &st) != 0) return ErrnoToCode(errno);
  *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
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
  if (Sys.fsync(handle->fd) != 0) return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
  return kNoError;
}

ReturnCode DosStartWriteBack(HFile* handle) {
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (Sys.sync_file_range(handle->fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return ErrnoToCode(errno);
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
    loff_t from = static_cast<loff_t>(copied), to = static_cast<loff_t>(copied);
    ssize_t n = Sys.copy_file_range(in->fd, &from, out->fd, &to, size - copied, 0);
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
    Sys.fsyncdir(dir);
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
                                      : Sys.renameat2(AT_FDCWD, source.c_str(), AT_FDCWD,
                                                      target.c_str(), RENAME_NOREPLACE);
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

ReturnCode DosLockDirectory(const char* path, HFile* lock) {
  *lock = HFile{};
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  int fd = Sys.open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return ErrnoToCode(errno);
  // flock() locks belong to the open file description, like the share locks: a second open in
  // this process is held off as one in another process is, and the kernel lets go when the last
  // descriptor closes, also when the process is killed. Unlike fcntl() locks they can be taken
  // on a directory opened for reading.
  if (Sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    Sys.close(fd);
    return err == EWOULDBLOCK ? kErrorSharingViolation : ErrnoToCode(err);
  }
  lock->fd = fd;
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
