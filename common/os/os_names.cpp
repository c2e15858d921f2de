// Names over POSIX: copying, deleting and moving files, and syncing the directory that holds
// a name, so that a name created or changed lasts a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/os/os_files.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"
#include "common/os/os_walk.h"
#include "common/os/places.h"

namespace {

// Copies the bytes [begin, end) of `in` to the same offsets of `out`; on a failure `side` tells
// which of the two it concerned. Within one file system the kernel copies (and may share
// extents); where it cannot, or fails without saying which file is at fault, a plain read and
// write loop goes on from where it stopped.
ReturnCode CopyRange(HFile* in, HFile* out, uint64_t begin, uint64_t end, CopySide* side) {
  uint64_t copied = begin;
  while (copied < end) {
    off_t from = static_cast<off_t>(copied), to = static_cast<off_t>(copied);
    ssize_t n = KernelCopy(HFileAccess::Fd(*in), &from, HFileAccess::Fd(*out), &to, end - copied);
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
  if (copied == end) return kNoError;
  std::vector<char> buffer(1 << 20);
  in->position = out->position = copied;
  while (copied < end) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - copied));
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

// Where the data of the file `fd` that follows `offset` begins and ends: [*begin, *end), both
// at `size` when no data follows. A file system that keeps no holes gives all of it as data.
// Returns 0, or the failure code.
ReturnCode NextData(int fd, uint64_t offset, uint64_t size, uint64_t* begin, uint64_t* end) {
  *begin = *end = size;
  const off_t data = Sys.lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) return errno == ENXIO ? kNoError : ErrnoToCode(errno);  // ENXIO: only a hole
  const off_t hole = Sys.lseek(fd, data, SEEK_HOLE);
  if (hole < 0) return ErrnoToCode(errno);
  *begin = std::min<uint64_t>(static_cast<uint64_t>(data), size);
  *end = std::min<uint64_t>(static_cast<uint64_t>(hole), size);
  return kNoError;
}

// Copies `size` bytes from `in` to `out`, an empty file, both at offset 0, keeping the holes of
// `in`: only its data is copied, and a hole at the end is made by the target's length, so a
// sparse file costs its data, not its size, and the copy is as sparse as the file.
ReturnCode CopyBytes(HFile* in, HFile* out, uint64_t size, CopySide* side) {
  for (uint64_t at = 0; at < size;) {
    uint64_t begin = 0, end = 0;
    if (ReturnCode rc = NextData(HFileAccess::Fd(*in), at, size, &begin, &end)) {
      *side = CopySide::kSource;
      return rc;
    }
    if (begin >= size) break;
    if (ReturnCode rc = CopyRange(in, out, begin, end, side)) return rc;
    at = end;
  }
  if (Sys.ftruncate(HFileAccess::Fd(*out), static_cast<off_t>(size)) != 0) {
    *side = CopySide::kTarget;
    return errno == EFBIG || errno == ENOSPC || errno == EDQUOT ? kErrorDiskFull
                                                                : ErrnoToCode(errno);
  }
  return kNoError;
}

// Syncs the directory of `place`, so that a name created or changed in it lasts a crash. The
// place holds the directory only to reach below it; the sync needs it opened for reading.
// Returns 0, or the failure code; where the sync is a hint on top of what the caller did (a
// copy, a rename), its failure changes nothing the caller can mend.
ReturnCode SyncDirectoryOf(const HPlace& place) {
  Descriptor dir(Sys.openat(place.dirFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (dir.get() < 0) return ErrnoToCode(errno);
  if (SyncDirectory(dir.get()) != 0) return errno == EIO ? kErrorWriteFault : ErrnoToCode(errno);
  return kNoError;
}

// The code of a name that was not there: the place's directory is held, so only the file is
// missing.
ReturnCode NameCode(int err) {
  return err == ENOENT ? kErrorFileNotFound : ErrnoToCode(err);
}

}  // namespace

ReturnCode DosCopyData(HFile* source, HFile* target, uint64_t size, CopySide* failed) {
  CopySide side = CopySide::kNone;
  const ReturnCode rc = CopyBytes(source, target, size, &side);
  if (failed) *failed = rc == kNoError ? CopySide::kNone : side;
  return rc;
}

ReturnCode DosQueryHoles(HFile* handle, uint64_t size, bool* holes) {
  *holes = false;
  if (!handle->isOpen()) return kErrorInvalidHandle;
  if (size == 0) return kNoError;
  const off_t hole = Sys.lseek(HFileAccess::Fd(*handle), 0, SEEK_HOLE);
  if (hole < 0) return errno == ENXIO ? kNoError : ErrnoToCode(errno);  // shorter by now
  *holes = static_cast<uint64_t>(hole) < size;
  return kNoError;
}

ReturnCode DosDelete(const char* path) {
  HPlace place;
  if (ReturnCode rc = DosResolve(path, &place)) return rc;
  if (Sys.unlinkat(place.dirFd(), place.name().c_str(), 0) == 0) return kNoError;
  std::string match;
  if (errno == ENOENT && MatchName(place.dirFd(), place.name(), &match) &&
      Sys.unlinkat(place.dirFd(), match.c_str(), 0) == 0)
    return kNoError;
  return NameCode(errno);
}

// The question and the removal are asked of one directory, held open: a link swapped in on the
// way to it cannot send the unlink elsewhere. Within it, unlinkat() takes a name and never
// follows a link, so what stands at the name between the question and the removal is at worst
// another entry of that same directory, which whoever can swap it may remove himself. (Linux has
// no unlink of a descriptor.)
ReturnCode DosDeleteOwnAt(const HPlace& place) {
  if (!place.isResolved()) return kErrorInvalidParameter;
  struct stat st;
  if (Sys.fstatat(place.dirFd(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return NameCode(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (Sys.unlinkat(place.dirFd(), place.name().c_str(), 0) == 0) return kNoError;
  return NameCode(errno);
}

ReturnCode DosDeleteOwnFile(const char* path) {
  HPlace place;
  if (ReturnCode rc = DosResolve(path, &place)) return rc;
  return DosDeleteOwnAt(place);
}

ReturnCode DosMoveAt(const HPlace& from, const HPlace& to, bool replace) {
  if (!from.isResolved() || !to.isResolved()) return kErrorInvalidParameter;
  const int rc = Sys.renameat2(from.dirFd(), from.name().c_str(), to.dirFd(), to.name().c_str(),
                               replace ? 0u : kRenameNoReplace);
  if (rc != 0) return errno == EEXIST && !replace ? kErrorFileExists : NameCode(errno);
  if (!replace) NoteNameMade(to.dirFd(), to.name());
  // rename() is atomic, but durable only once the directory that now names the file is synced.
  // The rename has happened whatever the sync says, so the result is the rename's.
  SyncDirectoryOf(to);
  return kNoError;
}
