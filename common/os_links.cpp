// Opening through symbolic links: a link is followed only when it is trusted (its owner is the
// running user or the owner of the directory that holds it), asked on the descriptors that are
// then used, and the directories on the way to its target are walked the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "common/os.h"
#include "common/os_internal.h"
#include "common/os_linux.h"
#include "common/os_syscalls.h"

namespace {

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

}  // namespace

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
