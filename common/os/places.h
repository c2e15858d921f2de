// Where a file is: the walk of a path, one directory at a time, to a held directory and a name.
//
// Paths are case-insensitive and case-preserving: a path that does not exist exactly as written
// is matched component by component, ignoring the case of ASCII letters, in its directory. A
// path that exists as written costs no directory scan. A new file takes its name as written.
//
// Paths of the original platform work too. '\' separates components like '/', and a run of
// separators counts as one. A path that starts with a letter and ':' is on a drive: "F:\rest"
// and "F:rest" are "rest" below the drive's directory, the target of the link (or the directory)
// "f:" in the drive map folder, $WINEPREFIX/dosdevices, or $HOME/.wine/dosdevices without
// WINEPREFIX. The map is read once per drive letter and process. A drive without an entry gives
// kErrorInvalidDrive, a network path ("\\server\share") kErrorPathNotFound, and "\FILES" is
// "/FILES". The drive's directory is taken as it is; only the components below it are matched
// ignoring case. A path with neither '\' nor a drive is used as it is, at no extra cost, so a
// '\' that is part of a Linux file name cannot be reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/os/codes.h"

// What makes a file the same file: its device and its inode. Two paths name the same file when
// their identities are equal, whatever the case of their letters, the links on the way or the
// path that was written.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Where a file is: the directory that holds it, held open, and the file's name in it. A place is
// found once, by DosResolve, which walks the path one directory at a time under one rule (a
// symbolic link on the way is followed only when it belongs to the running user or to the owner
// of the directory that holds it; see DosResolve). Every service that takes a place (the *At
// services) acts on that directory and that name with no further walk, so the file that was
// checked is the file that is used, and a path is never resolved twice. A place is copied
// cheaply: copies share the held directory, which is closed with the last of them.
class HPlace {
 public:
  HPlace() = default;
  // Whether the place was found.
  bool isResolved() const { return static_cast<bool>(dir_); }
  // The name in the directory: as written, or, once a service has matched it, the entry that
  // matched it ignoring case.
  const std::string& name() const { return name_; }
  // The place of `name` in the same directory.
  HPlace Sibling(std::string_view name) const {
    HPlace other = *this;
    other.name_ = std::string(name);
    return other;
  }
  // The directory's descriptor, for the service layer only (AT_FDCWD: the current directory).
  int dirFd() const;
  // The held directory's device and inode, as asked when the walk reached it.
  FileIdentity dirIdentity() const;
  const std::shared_ptr<const class HeldDirectory>& held() const { return dir_; }
  // For the service layer only: sets the place.
  void Set(std::shared_ptr<const class HeldDirectory> dir, std::string name) {
    dir_ = std::move(dir);
    name_ = std::move(name);
  }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::shared_ptr<const class HeldDirectory> dir_;
  std::string name_;
};

// Finds the place of `path` (see the paths above): its drive mapped, then from the start
// directory (the drive's, the root, or the current one) one component at a time, without
// following a symbolic link by itself (O_PATH | O_NOFOLLOW); a component that does not exist as
// written is matched ignoring case in its directory (whose listing is read at most once per
// process); a symbolic link on the way is followed only when it is trusted: it belongs to the
// running user or to the owner of the directory that holds it (the rule Linux applies in sticky
// directories), at most 40 of them. The owner's links count only in a directory reached soundly
// (one that its parent's owner, the running user or root owns, or whose parent nobody but its
// owner may write, all the way from the start): a group member's own directory in a directory the
// group shares holds no link that is followed. The last component is not looked at: the service
// that uses the place asks it. Returns 0 with `place` set, or the failure code with `place` unset
// (kErrorPathNotFound for a missing directory or a file on the way, kErrorAccessDenied for a link
// that is not trusted, kErrorInvalidDrive, kErrorInvalidParameter for an empty path).
ReturnCode DosResolve(const char* path, HPlace* place);

// DosResolve, and when the last component is a symbolic link that is trusted (the rule of
// OpenLinks::kDefault), the place of the file it leads to, for a file that is to be replaced by a
// rename: the target is what is replaced, and the link stays. The name's case is matched as an
// open matches it; a missing name, or a trusted link to a missing file, gives that place. A link
// that is not trusted, or that leads to another link, gives kErrorAccessDenied (kCauseLink).
ReturnCode DosResolveTarget(const char* path, HPlace* place);

// How many directories the process holds open now, in all the places it keeps.
size_t DosHeldDirectories();
