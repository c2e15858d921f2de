// Linked into zub_faults and garno_faults: when FB_POWERCUT_JOURNAL is set, it puts a wrapper in
// front of every entry of the system-call table before main runs, keeps what the calls have made
// durable in the base's tree, and cuts the power at the call FB_POWERCUT_AT
// (tests/hooks/power_cut.h).
//
// The model, after LevelDB's fault-injection environment: the bytes of a file are durable once
// an fsync of it returns, the entries of a directory once a sync of the directory returns. So
// the wrapper reads a file back when its fsync has returned and lists a directory when its sync
// has returned; before a rename or a removal takes a file's last name it reads the file, so that
// its bytes at the cut are known. Every wrapped call holds one lock, so that a cut on one thread
// sees no call of another half made (the futex and the join, which wait, do not take it).
#include "tests/hooks/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "common/os/os_syscalls.h"
#include "tests/hooks/call.h"

namespace {

// A file is known by its inode and the generation of that inode: a file system may give the
// inode of a removed file to a new one, which is then another file.
struct Entry {
  std::string file;
  bool directory = false;
};
using Listing = std::map<std::string, Entry>;

struct Model {
  SysCalls next;  // the calls the wrappers stand in front of
  std::string root, journal;
  unsigned long cutAt = 0;  // 0: no cut
  std::atomic<unsigned long> calls{0};

  std::recursive_mutex mutex;  // held by each wrapped call; guards what follows
  // Per directory (its path from the root): its durable entries.
  std::map<std::string, Listing> synced;
  std::map<ino_t, std::string> dirs;      // the directories of the tree by inode
  std::map<ino_t, unsigned> generations;  // of the inodes that files lost
  // The durable bytes of each file that has any, and the bytes of a file when it lost its name.
  std::map<std::string, std::string> durable, lastSeen;
};

// Never destroyed: the journal is written at exit, after the program's own objects are gone.
Model* const PowerCut = new Model;

// The file that has the inode now.
std::string FileOf(ino_t inode) {
  return std::to_string(inode) + "." + std::to_string(PowerCut->generations[inode]);
}

// Reads the whole file open as `fd` from its start.
std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    at += got;
  }
  return bytes;
}

// The bytes of the regular file `path` (relative to `dir`), and its inode; false when it is none.
// A link is not followed, unless `follow`.
bool ReadFileAt(int dir, const char* path, std::string* bytes, ino_t* inode, bool follow = false) {
  int fd = openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    *bytes = ReadAll(fd);
    *inode = st.st_ino;
  }
  close(fd);
  return regular;
}

// The entries of the directory `rel` of the tree as they are now: files and subdirectories.
Listing List(const std::string& rel) {
  Listing listing;
  const std::string path = PowerCut->root + "/" + rel;
  DIR* stream = opendir(path.c_str());
  if (!stream) return listing;
  while (struct dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (lstat((path + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
      listing[name] = Entry{FileOf(st.st_ino), S_ISDIR(st.st_mode)};
  }
  closedir(stream);
  return listing;
}

// Takes the tree as it is at the start: every directory and the bytes of every file, durable.
void TakeTree(const std::string& rel) {
  struct stat st;
  if (stat((PowerCut->root + "/" + rel).c_str(), &st) != 0) return;
  PowerCut->dirs[st.st_ino] = rel;
  const Listing listing = List(rel);
  PowerCut->synced[rel] = listing;
  for (const auto& [name, entry] : listing) {
    if (entry.directory) {
      TakeTree(rel == "." ? name : rel + "/" + name);
    } else {
      std::string bytes;
      ino_t inode;
      if (ReadFileAt(AT_FDCWD, (PowerCut->root + "/" + rel + "/" + name).c_str(), &bytes, &inode))
        PowerCut->durable[entry.file] = bytes;
    }
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (size_t done = 0; done < bytes.size();) {
    ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  close(fd);
}

// Writes the journal: what is durable, and what the tree holds now.
void WriteJournal(const std::string& end) {
  std::string text = "calls " + std::to_string(PowerCut->calls.load()) + "\nend " + end + "\n";
  std::map<std::string, std::string> now;  // the bytes of each file at the cut
  for (const auto& [rel, syncedListing] : PowerCut->synced) {
    text += "dir " + rel + "\n";
    const Listing current = List(rel);
    for (const auto& [name, entry] : syncedListing)
      text +=
          entry.directory ? "subdir " + name + "\n" : "durable " + entry.file + " " + name + "\n";
    for (const auto& [name, entry] : current) {
      if (entry.directory) continue;
      text += "current " + entry.file + " " + name + "\n";
      std::string bytes;
      ino_t inode;
      if (ReadFileAt(AT_FDCWD, (PowerCut->root + "/" + rel + "/" + name).c_str(), &bytes, &inode))
        now[entry.file] = bytes;
    }
    for (const auto& [name, entry] : syncedListing) {
      if (entry.directory || now.count(entry.file)) continue;
      auto seen = PowerCut->lastSeen.find(entry.file);
      auto kept = PowerCut->durable.find(entry.file);
      now[entry.file] = seen != PowerCut->lastSeen.end()  ? seen->second
                        : kept != PowerCut->durable.end() ? kept->second
                                                          : std::string();
    }
  }
  for (const auto& [file, bytes] : now) {
    const std::string base = PowerCut->journal + "/" + file;
    auto kept = PowerCut->durable.find(file);
    WriteBytes(base + ".durable", kept != PowerCut->durable.end() ? kept->second : std::string());
    WriteBytes(base + ".now", bytes);
  }
  WriteBytes(PowerCut->journal + "/journal", text);
}

void WriteJournalAtExit() {
  std::lock_guard<std::recursive_mutex> lock(PowerCut->mutex);
  WriteJournal("exit");
}

// Before a rename or a removal through `dir` and `path` takes a name: the bytes of the file it
// names, which lose their name now. Its inode, when it comes again, is another file.
void SeeVictim(int dir, const char* path) {
  std::string bytes;
  ino_t inode;
  if (!ReadFileAt(dir, path, &bytes, &inode)) return;
  PowerCut->lastSeen[FileOf(inode)] = bytes;
  ++PowerCut->generations[inode];
}

template <SysCall K, class Args>
void Before(const Args& a) {
  using enum SysCall;
  if constexpr (K == unlinkat) SeeVictim(std::get<0>(a), std::get<1>(a));
  if constexpr (K == renameat2) {
    if (std::get<4>(a) == 0) SeeVictim(std::get<2>(a), std::get<3>(a));
  }
}

// After a sync has returned: what it made durable.
template <SysCall K, class Result, class Args>
void After(Result result, const Args& a) {
  using enum SysCall;
  if constexpr (K == fsync || K == fsyncdir) {
    struct stat st;
    const int fd = std::get<0>(a);
    if (result != 0 || ::fstat(fd, &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      std::string bytes;
      ino_t inode;
      // Read through a descriptor of our own: the program's may be open for writing only.
      if (ReadFileAt(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), &bytes, &inode,
                     true))
        PowerCut->durable[FileOf(st.st_ino)] = bytes;
    } else if (S_ISDIR(st.st_mode)) {
      auto dir = PowerCut->dirs.find(st.st_ino);
      if (dir != PowerCut->dirs.end()) PowerCut->synced[dir->second] = List(dir->second);
    }
  }
}

// The wrapper of every call: counts it, cuts the power when it is the one, else makes it.
template <SysCall K, class Result, class... Parameters>
Result Call(Result (*next)(Parameters...), std::tuple<Parameters&...> args) {
  constexpr bool waits = K == SysCall::futex || K == SysCall::pthread_join;
  std::unique_lock<std::recursive_mutex> lock(PowerCut->mutex, std::defer_lock);
  if (!waits) lock.lock();
  const unsigned long n = ++PowerCut->calls;
  if (n == PowerCut->cutAt) {
    if (!lock.owns_lock()) lock.lock();
    --PowerCut->calls;
    WriteJournal(std::string("cut ") + kSysCallNames[static_cast<size_t>(K)]);
    _exit(kPowerCutExit);
  }
  Before<K>(args);
  return CallAndNote(next, args, [&](Result result) { After<K>(result, args); });
}

void Arm() {
  const char* journal = std::getenv("FB_POWERCUT_JOURNAL");
  if (!journal) return;
  PowerCut->journal = journal;
  const char* root = std::getenv("FB_POWERCUT_ROOT");
  char cwd[4096];
  PowerCut->root = root ? root : getcwd(cwd, sizeof cwd) ? cwd : ".";
  if (const char* at = std::getenv("FB_POWERCUT_AT"))
    PowerCut->cutAt = std::strtoul(at, nullptr, 10);
  TakeTree(".");
  PowerCut->next = Sys;
  std::atexit(WriteJournalAtExit);

#define FB_POWERCUT_WRAPPER(name, Result, parameters, arguments, ...)                 \
  Sys.name = [] parameters -> Result {                                                \
    return Call<SysCall::name>(PowerCut->next.name, std::forward_as_tuple arguments); \
  };
  FB_SYSCALLS(FB_POWERCUT_WRAPPER)
#undef FB_POWERCUT_WRAPPER
}

[[maybe_unused]] const bool kArmed = (Arm(), true);

}  // namespace
