// Paths: the translation of the original platform's paths through the drive map, and the Linux
// path that a path names, for display.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/os/ascii.h"
#include "common/os/os.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"

namespace {

// The entry of directory `dir` whose name equals `name` but for the case of ASCII letters; of
// several, the least by byte order, so that the choice does not depend on the directory's order.
bool FindIgnoringCase(const std::string& dir, std::string_view name, std::string* match) {
  DIR* stream = OpenDirectoryStream(AT_FDCWD, dir.empty() ? "." : dir.c_str());
  if (!stream) return false;
  bool found = false;
  while (struct dirent* entry = Sys.readdir(stream)) {
    if (!EqualIgnoringAsciiCase(entry->d_name, name)) continue;
    if (!found || std::strcmp(entry->d_name, match->c_str()) < 0) *match = entry->d_name;
    found = true;
  }
  Sys.closedir(stream);
  return found;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return Sys.fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st;
  return Sys.fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// ---------------------------------------------------------------------------------------------
// Paths of the original platform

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

ReturnCode ResolveWritten(const char* path, std::string* resolved) {
  LinuxPath named(path);
  if (named.error()) return named.error();
  *resolved = ResolvePath(named.c_str(), false, nullptr, named.fixed());
  return kNoError;
}

ReturnCode DosQueryPathInfo(const char* path, char* buffer, size_t size) {
  if (!path || !*path) return kErrorInvalidParameter;
  std::string resolved;
  if (ReturnCode rc = ResolveWritten(path, &resolved)) return rc;
  if (resolved.size() >= size) return kErrorFilenameExceedRange;
  std::memcpy(buffer, resolved.c_str(), resolved.size() + 1);
  return kNoError;
}

ReturnCode DosQueryCurrentDir(char* buffer, size_t size) {
  if (Sys.getcwd(buffer, size)) return kNoError;
  return errno == ERANGE ? kErrorFilenameExceedRange : ErrnoToCode(errno);
}
