// The Linux path of a place, for display, and of the current directory.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/os/codes.h"
#include "common/os/os_internal.h"
#include "common/os/os_syscalls.h"
#include "common/os/paths.h"
#include "common/os/places.h"

namespace {

// The path under which the kernel knows the directory held open as `fd` (readlink of its entry in
// /proc/self/fd; getcwd for the current directory), read into a buffer that grows until the path
// fits. Returns 0, or the errno of the failure.
int DirectoryPath(int fd, std::string* path) {
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = -1;
    if (fd == AT_FDCWD) {
      if (Sys.getcwd(buffer.data(), buffer.size())) length = std::strlen(buffer.data());
    } else {
      length = Sys.readlinkat(AT_FDCWD, entry.c_str(), buffer.data(), buffer.size());
    }
    if (length < 0 && errno != ERANGE) return errno;
    if (length >= 0 && static_cast<size_t>(length) < buffer.size()) {
      path->assign(buffer.data(), static_cast<size_t>(length));
      return 0;
    }
    if (buffer.size() >= (size_t{1} << 20)) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

ReturnCode DosQueryPlacePath(const HPlace& place, std::string* path) {
  if (!place.isResolved()) return kErrorInvalidParameter;
  std::string dir;
  if (int err = DirectoryPath(place.dirFd(), &dir))
    return err == ENOENT ? kErrorPathNotFound : ErrnoToCode(err);
  // A directory that is no longer linked has no path (the kernel names it "... (deleted)"), and
  // one outside the process's root has none that the process could use.
  struct stat st;
  const bool gone =
      place.dirFd() != AT_FDCWD && Sys.fstat(place.dirFd(), &st) == 0 && st.st_nlink == 0;
  if (dir.empty() || dir[0] != '/' || gone) return kErrorPathNotFound;
  if (dir.back() != '/') dir += '/';
  *path = dir + place.name();
  return kNoError;
}

ReturnCode DosQueryCurrentDir(char* buffer, size_t size) {
  if (Sys.getcwd(buffer, size)) return kNoError;
  return errno == ERANGE ? kErrorFilenameExceedRange : ErrnoToCode(errno);
}
