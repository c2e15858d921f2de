// The translation of the original platform's paths through the drive map.
#include "common/os/os_drives.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/os/ascii.h"
#include "common/os/codes.h"
#include "common/os/drives.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"

bool DosIsDrivePath(const char* path) {
  return IsAsciiLetter(path[0]) && path[1] == ':';
}

bool IsPlatformPath(const char* path) {
  return DosIsDrivePath(path) || std::strchr(path, '\\');
}

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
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
  if (Sys.fstatat(AT_FDCWD, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return drive;
  drive.mapped = true;
  drive.directory = entry;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t length = Sys.readlinkat(AT_FDCWD, entry.c_str(), target.data(), target.size());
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
  drive.fd = Sys.open(drive.directory.c_str(), kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0);
  return drive;
}

// The drives read so far, by letter; guarded by their mutex.
struct Drives {
  std::mutex mutex;
  bool read[26] = {};
  Drive drives[26];
};

Drives& TheDrives() {
  static Drives* const drives = new Drives;  // never destroyed: threads may still look
  return *drives;
}

// The drive of `letter`, read from the map once per process (until ForgetDrives); safe on any
// thread. A drive once read stays as it is until then.
const Drive& DriveOf(char letter) {
  Drives& all = TheDrives();
  const int k = AsciiLower(letter) - 'a';
  std::lock_guard<std::mutex> hold(all.mutex);
  if (!all.read[k]) {
    all.drives[k] = ReadDrive(static_cast<char>('a' + k));
    all.read[k] = true;
  }
  return all.drives[k];
}

}  // namespace

void ForgetDrives() {
  Drives& all = TheDrives();
  std::lock_guard<std::mutex> hold(all.mutex);
  for (int k = 0; k < 26; ++k) {
    if (all.drives[k].fd >= 0) Sys.close(all.drives[k].fd);
    all.drives[k] = Drive{};
    all.read[k] = false;
  }
}

LinuxPath::LinuxPath(const char* path) : path_(path) {
  if (!IsPlatformPath(path)) return;
  const bool drive = DosIsDrivePath(path);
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
