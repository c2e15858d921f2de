// Names over POSIX: copying, deleting and moving files, and syncing the directory that holds
// a name, so that a name created or changed lasts a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/os.h"
#include "common/os_internal.h"
#include "common/os_linux.h"
#include "common/os_syscalls.h"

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

// Syncs the directory that holds the Linux path `path`, so that a name created or changed in it
// lasts a crash. Returns 0, or the failure code; where the sync is a hint on top of what the
// caller did (a copy, a rename), its failure changes nothing the caller can mend.
ReturnCode SyncDirectoryOf(const std::string& path) {
  Descriptor dir(Sys.open(Parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return ErrnoToCode(errno);
  if (SyncDirectory(dir.get()) != 0) return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
  return kNoError;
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
  return SyncDirectoryOf(resolved);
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

// The question and the removal are asked of one directory, held open (not followed through a
// link at its last component): a link swapped in on the way to it cannot send the unlink
// elsewhere. Within it, unlinkat() takes a name and never follows a link, so what stands at the
// name between the question and the removal is at worst another entry of that same directory,
// which whoever can swap it may remove himself. (Linux has no unlink of a descriptor.)
ReturnCode DosDeleteOwnFile(const char* path) {
  if (!path || !*path) return kErrorInvalidParameter;
  LinuxPath named(path);
  if (named.error()) return named.error();
  const Descriptor dir(
      Sys.open(Parent(named.c_str()).c_str(), kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return ErrnoToCode(errno);
  const std::string name = LastComponent(named.c_str());
  struct stat st;
  if (Sys.fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return ErrnoToCode(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (Sys.unlinkat(dir.get(), name.c_str(), 0) == 0) return kNoError;
  return ErrnoToCode(errno);
}

ReturnCode DosMove(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return kErrorInvalidParameter;
  std::string source, target;
  if (ReturnCode rc = ResolveWritten(from, &source)) return rc;
  if (ReturnCode rc = ResolveWritten(to, &target)) return rc;
  int rc = Sys.rename(source.c_str(), target.c_str());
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
