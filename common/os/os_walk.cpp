// The walk of a path to its place (a held directory and a name), under one rule for every
// symbolic link on the way and at the end, and the match of a name's case in a directory, whose
// listing is read once per process.
#include "common/os/os_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/os/ascii.h"
#include "common/os/codes.h"
#include "common/os/os_drives.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"
#include "common/os/places.h"

DIR* OpenDirectoryStream(int dir, const char* path) {
  const int fd = Sys.openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  DIR* stream = Sys.fdopendir(fd);
  if (!stream) {
    const int saved = errno;
    Sys.close(fd);
    errno = saved;
  }
  return stream;
}

namespace {
std::atomic<size_t> HeldCount{0};  // the owned held directories of the process
}  // namespace

HeldDirectory::HeldDirectory(int fd, bool owned, uid_t owner, bool shared, bool sound,
                             FileIdentity identity, std::vector<Passage> way)
    : fd_(fd),
      owned_(owned),
      identity_(identity),
      owner_(owner),
      shared_(shared),
      sound_(sound),
      way_(std::move(way)) {
  if (owned_) ++HeldCount;
}

HeldDirectory::~HeldDirectory() {
  if (!owned_) return;
  Sys.close(fd_);
  --HeldCount;
}

size_t DosHeldDirectories() {
  return HeldCount.load();
}

int HPlace::dirFd() const {
  return dir_ ? dir_->fd() : AT_FDCWD;
}

FileIdentity HPlace::dirIdentity() const {
  return dir_ ? dir_->identity() : FileIdentity{};
}

namespace {

// The listings of the directories whose names were matched ignoring case, by the directory's
// device and inode: each name folded to lower case, with the least matching entry in byte order,
// so that the choice does not depend on the directory's order. A directory is listed once, and
// again only when it has changed since (its times of change tell), kMaxRelists times at most per
// process and only while the names read again stay below kMaxRelistedNames: a directory of many
// files where many names are missing costs one listing, not one per miss, and one that another
// user keeps changing costs a bounded number of listings more however many misses it has (a
// directory of 200,000 files one more). Names this process makes in a listed directory are added
// to its listing.
class Listings {
 public:
  // The entry of the directory `dir` that equals `name` but for the case of ASCII letters.
  bool Match(int dir, std::string_view name, std::string* match) {
    struct stat st;
    if (Sys.fstatat(dir, ".", &st, 0) != 0) return false;
    const Key key{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    const Stamp stamp{Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
    std::lock_guard<std::mutex> hold(mutex_);
    Listing& listing = listings_[key];
    if (!listing.read || (listing.stamp != stamp && listing.relists < kMaxRelists &&
                          listing.relisted < kMaxRelistedNames)) {
      listing.relists += listing.read ? 1 : 0;
      listing.relisted += listing.read ? listing.names.size() : 0;
      listing.read = true;
      listing.stamp = stamp;
      listing.names = List(dir);
    }
    auto entry = listing.names.find(Folded(name));
    if (entry == listing.names.end()) return false;
    *match = entry->second;
    return true;
  }

  // Notes that this process made `name` in the directory `dir`.
  void Added(int dir, std::string_view name) {
    struct stat st;
    if (Sys.fstatat(dir, ".", &st, 0) != 0) return;
    std::lock_guard<std::mutex> hold(mutex_);
    auto found =
        listings_.find({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
    if (found == listings_.end()) return;
    std::string& least = found->second.names[Folded(name)];
    if (least.empty() || name < std::string_view(least)) least = std::string(name);
  }

  // Forgets every listing.
  void Forget() {
    std::lock_guard<std::mutex> hold(mutex_);
    listings_.clear();
  }

 private:
  static constexpr unsigned kMaxRelists = 64;
  static constexpr uint64_t kMaxRelistedNames = 1 << 17;

  struct Key {
    uint64_t device, inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const {
      return std::hash<uint64_t>()(key.inode ^ (key.device << 32));
    }
  };
  struct Stamp {
    int64_t modified = 0, changed = 0;
    bool operator==(const Stamp&) const = default;
  };
  using Names = std::unordered_map<std::string, std::string>;
  struct Listing {
    bool read = false;
    unsigned relists = 0;
    uint64_t relisted = 0;  // the names of the listings it replaced
    Stamp stamp;
    Names names;
  };

  static int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  }

  static std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = AsciiLower(c);
    return folded;
  }

  // Reads the directory `dir` (held for reaching below it) once. A directory that cannot be
  // read lists nothing: its names are then found only as written.
  static Names List(int dir) {
    Names listing;
    DIR* stream = OpenDirectoryStream(dir, ".");
    if (!stream) return listing;
    while (struct dirent* entry = Sys.readdir(stream)) {
      std::string& least = listing[Folded(entry->d_name)];
      if (least.empty() || std::strcmp(entry->d_name, least.c_str()) < 0) least = entry->d_name;
    }
    Sys.closedir(stream);
    return listing;
  }

  std::mutex mutex_;
  std::unordered_map<Key, Listing, KeyHash> listings_;
};

Listings& TheListings() {
  static Listings* const listings = new Listings;  // never destroyed: threads may still look
  return *listings;
}

// How many symbolic links one walk may pass through, as Linux allows.
constexpr int kMaxLinks = 40;

// Whether the symbolic link held open as `link` may be followed: it belongs to the running user,
// or to the owner of the directory `holder`, which holds it, when that directory was reached
// soundly (the rule Linux applies in sticky directories, and at every directory on the way).
// Asked on the descriptor, so that the link followed is the one asked. A link to a file that is
// to be written (`writing`) is not followed in a shared directory without the sticky bit,
// whoever owns it: anyone who may write there may have renamed it to the name it has now.
bool TrustedLink(const HeldDirectory& holder, int link, bool writing) {
  if (writing && holder.shared() && !holder.sticky()) return false;
  struct stat linkStatus;
  if (Sys.fstat(link, &linkStatus) != 0 || !S_ISLNK(linkStatus.st_mode)) return false;
  if (linkStatus.st_uid == Sys.geteuid()) return true;
  return holder.sound() && holder.owner() == linkStatus.st_uid;
}

// The target of the symbolic link held open as `link` (readlinkat with an empty path reads the
// link that the descriptor holds). Returns 0, or the errno of the failure.
int LinkTarget(int link, std::string* target) {
  char buffer[PATH_MAX];
  const ssize_t length = Sys.readlinkat(link, "", buffer, sizeof buffer);
  if (length < 0) return errno;
  if (static_cast<size_t>(length) >= sizeof buffer || length == 0) return ENAMETOOLONG;
  target->assign(buffer, static_cast<size_t>(length));
  return 0;
}

// Splits `path` at its '/' into `pending`, its first component last (the order of a stack).
void Push(std::vector<std::string>* pending, const std::string& path) {
  std::vector<std::string> parts;
  for (size_t begin = 0; begin <= path.size();) {
    size_t slash = path.find('/', begin);
    if (slash == std::string::npos) slash = path.size();
    if (slash > begin) parts.emplace_back(path, begin, slash - begin);
    begin = slash + 1;
  }
  pending->insert(pending->end(), parts.rbegin(), parts.rend());
}

// Holds the directory `fd` (`owned`: closed with its last place), reached from `from`, or a
// walk's start when there is none; `before`, when given, is the way that led to that start (a
// link's target from the root). A directory whose status cannot be asked is reached unsoundly.
std::shared_ptr<const HeldDirectory> Hold(int fd, bool owned, const HeldDirectory* from,
                                          const HeldDirectory* before = nullptr) {
  // Asked on the descriptor that is held, never by a name that could lead elsewhere meanwhile;
  // the current directory has none, and "." in it is that directory itself, whatever another
  // user renames.
  struct stat st;
  if ((fd == AT_FDCWD ? Sys.fstatat(AT_FDCWD, ".", &st, 0) : Sys.fstat(fd, &st)) != 0)
    return std::make_shared<const HeldDirectory>(fd, owned, static_cast<uid_t>(-1), true, false,
                                                 FileIdentity{});
  const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sound = !from || (from->sound() && (st.st_uid == from->owner() || st.st_uid == 0 ||
                                                 !from->shared() || st.st_uid == Sys.geteuid()));
  const FileIdentity identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  const HeldDirectory* came = from ? from : before;
  std::vector<Passage> way;
  if (came) {
    way.reserve(came->way().size() + 1);
    way = came->way();
  }
  way.push_back({st.st_uid, st.st_gid, st.st_mode});
  return std::make_shared<const HeldDirectory>(fd, owned, st.st_uid, shared, sound, identity,
                                               std::move(way));
}

// The root directory, held: a walk's start, after the way that `*dir` (when set) was reached.
int OpenRoot(std::shared_ptr<const HeldDirectory>* dir) {
  const int root = Sys.openat(AT_FDCWD, "/", kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0);
  if (root < 0) return errno;
  *dir = Hold(root, true, nullptr, dir->get());
  return 0;
}

// The target of the symbolic link held open as `link` in the directory `holder`, when it may be
// followed (TrustedLink, `writing` as there) and `links` (which counts it) stays within
// kMaxLinks. Returns 0, or the errno of the failure (ELOOP for a link that is refused).
int TrustedTarget(const HeldDirectory& holder, int link, int* links, std::string* target,
                  bool writing = false) {
  if (++*links > kMaxLinks || !TrustedLink(holder, link, writing)) return ELOOP;
  return LinkTarget(link, target);
}

// Walks the directories `pending` (a stack, see Push) from `*dir`, each under the rule of
// DosResolve; `*dir` ends as the last of them. `links` counts the links followed. Returns 0, or
// the errno of the failure (ELOOP for a link refused or too many, ENOENT or ENOTDIR for a
// directory that is missing or no directory).
int WalkDirectories(std::vector<std::string> pending, std::shared_ptr<const HeldDirectory>* dir,
                    int* links) {
  const int reach = kOpenToReachBelow | O_NOFOLLOW | O_CLOEXEC;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    const int at = (*dir)->fd();
    // A directory as written costs one call; anything else is asked what it is.
    int fd = Sys.openat(at, name.c_str(), reach | O_DIRECTORY, 0);
    if (fd >= 0) {
      *dir = Hold(fd, true, dir->get());
      continue;
    }
    if (errno == ENOENT && name != "..") {
      std::string match;
      if (!MatchName(at, name, &match)) return ENOENT;
      name = match;
      fd = Sys.openat(at, name.c_str(), reach | O_DIRECTORY, 0);
      if (fd >= 0) {
        *dir = Hold(fd, true, dir->get());
        continue;
      }
    }
    if (errno != ENOTDIR) return errno;
    // No directory: a symbolic link (O_NOFOLLOW | O_DIRECTORY refuses one with ENOTDIR), or a
    // file on the way.
    Descriptor link(Sys.openat(at, name.c_str(), reach, 0));
    if (link.get() < 0) return errno;
    struct stat st;
    if (Sys.fstat(link.get(), &st) != 0) return errno;
    if (!S_ISLNK(st.st_mode)) return ENOTDIR;
    std::string target;
    if (int err = TrustedTarget(**dir, link.get(), links, &target)) return err;
    Push(&pending, target);
    if (target[0] == '/') {
      if (int err = OpenRoot(dir)) return err;
    }
  }
  return 0;
}

// Walks `path` (what follows a path's start directory, or a link's target) from `*dir`: an
// absolute one from the root. Its directories are walked (WalkDirectories), and `name` receives
// its last component ("." for an empty path or the root; a '/' at the end is dropped). Returns 0,
// or the errno of the failure.
int WalkPath(std::string path, std::shared_ptr<const HeldDirectory>* dir, std::string* name,
             int* links) {
  if (!path.empty() && path[0] == '/') {
    if (int err = OpenRoot(dir)) return err;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  name->assign(path, slash == std::string::npos ? 0 : slash + 1);
  if (name->empty()) name->push_back('.');
  std::vector<std::string> pending;
  if (slash != std::string::npos) Push(&pending, path.substr(0, slash));
  return WalkDirectories(std::move(pending), dir, links);
}

ReturnCode WalkCode(int err) {
  if (err == ENOENT || err == ENOTDIR) return kErrorPathNotFound;
  if (err == ELOOP) return ReturnCode(kErrorAccessDenied, kCauseLink);
  return ErrnoToCode(err);
}

}  // namespace

bool MatchName(int dir, std::string_view name, std::string* match) {
  return TheListings().Match(dir, name, match) && *match != name;
}

void NoteNameMade(int dir, std::string_view name) {
  TheListings().Added(dir, name);
}

void ForgetListings() {
  TheListings().Forget();
}

ReturnCode DosResolve(const char* path, HPlace* place) {
  *place = HPlace{};
  if (!path || !*path) return kErrorInvalidParameter;
  LinuxPath named(path);
  if (named.error()) return named.error();
  // A drive's directory is taken as it is, never matched by case: one that does not open leaves
  // every path on it unfound.
  if (named.fixed() > 0 && named.dirFd() == AT_FDCWD) return kErrorPathNotFound;
  // The drive's directory and the current one are held for the process; an absolute path starts
  // at the root, and its way there alone.
  const std::string text = named.c_str();
  const std::string rest = text.substr(std::min(named.fixed(), text.size()));
  std::shared_ptr<const HeldDirectory> dir;
  if (rest.empty() || rest[0] != '/') dir = Hold(named.dirFd(), false, nullptr);
  std::string name;
  int links = 0;
  if (int err = WalkPath(rest, &dir, &name, &links)) return WalkCode(err);
  place->Set(std::move(dir), std::move(name));
  return kNoError;
}

int FollowTrustedLink(HPlace* place, int* links, bool writing) {
  std::shared_ptr<const HeldDirectory> dir = place->held();
  if (!dir) return EINVAL;
  Descriptor link(
      Sys.openat(dir->fd(), place->name().c_str(), kOpenToReachBelow | O_NOFOLLOW | O_CLOEXEC, 0));
  if (link.get() < 0) return errno;
  std::string target, name;
  if (int err = TrustedTarget(*dir, link.get(), links, &target, writing)) return err;
  if (int err = WalkPath(target, &dir, &name, links)) return err;
  place->Set(std::move(dir), std::move(name));
  return 0;
}

ReturnCode DosResolveTarget(const char* path, HPlace* place) {
  if (ReturnCode rc = DosResolve(path, place)) return rc;
  // The name's case is matched as an open would match it; a missing name is the place itself.
  struct stat st;
  if (Sys.fstatat(place->dirFd(), place->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    std::string match;
    if (errno != ENOENT) return ErrnoToCode(errno);
    if (!MatchName(place->dirFd(), place->name(), &match)) return kNoError;
    place->SetName(match);
    if (Sys.fstatat(place->dirFd(), place->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? kNoError : ErrnoToCode(errno);
  }
  if (!S_ISLNK(st.st_mode)) return kNoError;
  int links = 0;
  if (int err = FollowTrustedLink(place, &links, true)) return WalkCode(err);
  // It must lead straight to a file: a link to another link is refused.
  if (Sys.fstatat(place->dirFd(), place->name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return ReturnCode(kErrorAccessDenied, kCauseLink);
  return kNoError;
}
