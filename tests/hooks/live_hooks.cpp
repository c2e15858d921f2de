// Linked into zub_faults and garno_faults beside the fault injector: a hook that plays the
// board, or a second run, at one chosen moment of a run, through the system-call table rather
// than by timing. The moment is the first fsync of a file whose name starts with FB_HOOK_AT
// (maxfiles.t: the new index is complete and about to be checked and renamed; FILES.new likewise
// for garno). With FB_HOOK_CALL=rename the moment is instead right before the first rename whose
// target's name starts with FB_HOOK_AT (maxfiles.idx, files.dat: the check is done, the
// replace not yet). With FB_HOOK_CALL=openat it is the first open (or creation) of a file whose
// name starts with FB_HOOK_AT (files.dat: the first record read, in the rebuild's tests or, on a
// base without entries to test, in the scan). With FB_HOOK_AFTER=1 it is right after that call
// instead of before it (after the rename: the new file has the name, the old one is still open).
// There, in this order:
//   FB_HOOK_WRITE="<file> <offset> <source>"  writes the bytes of <source> into <file> at
//                                     <offset> (over what is there, as the board rewrites a
//                                     counter), or behind its end with "end", through a
//                                     descriptor opened when the program starts and held, as the
//                                     board holds its files: after a rename over <file> it
//                                     writes into the old file;
//   FB_HOOK_TRUNCATE="<file> <size>"  cuts <file> to <size> bytes;
//   FB_HOOK_APPEND="<file> <source>"  appends the bytes of <source> to <file>, as the board
//                                     would add a record or an index entry;
//   FB_HOOK_PAUSE="<dir>"             creates <dir>/reached and waits, at most a minute, until
//                                     <dir>/go exists, so that a test can act while the run
//                                     holds everything it holds at that moment;
//   FB_HOOK_SIGNAL="<n>[,<n>...]"     sends the process these signals, in this order, as the
//                                     service manager or Ctrl-C would.
// The other <file>s are opened by their names when the hook fires. Without FB_HOOK_AT nothing
// changes.
//
// FB_COARSE_TIMES=<ns> plays a file system whose clock ticks coarsely: every status query of the
// layer (fstat, fstatat) gives times of change rounded down to a multiple of <ns>
// nanoseconds, so that a rewrite of the same size within one tick leaves the times as they were.
// It works with or without FB_HOOK_AT.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/os/os_syscalls.h"
#include "tests/hooks/call.h"

namespace {

struct Hook {
  std::string at;
  int writeFd = -1;        // held for reading only: no writer, until the board writes
  long long writeAt = -1;  // -1: behind the end
  std::string writeFrom;
  std::string cut;
  long cutTo = 0;
  std::string appendTo, appendFrom;
  std::string pauseDir;
  std::vector<int> signals;
  bool after = false;  // FB_HOOK_AFTER=1
  std::atomic<bool> done{false};
  int (*fsync)(int fd) = nullptr;
  int (*rename)(int fromDir, const char* from, int toDir, const char* to, unsigned flags) = nullptr;
  int (*openat)(int dir, const char* path, int flags, mode_t mode) = nullptr;
  int (*lease)(int fd, int command, int argument) = nullptr;
  // The descriptors that hold a read lease, so that the board played in this process can let
  // itself in (kLeased slots, -1 free).
  static constexpr int kLeased = 8;
  std::atomic<int> leased[kLeased] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

Hook* const BoardHook = new Hook;  // never destroyed: a thread may still sync at exit

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameOf(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  return BaseName(std::string(target, static_cast<size_t>(n)));
}

// Copies the bytes of `from` into `out` at its position.
void CopyInto(const std::string& from, FILE* out) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in && out) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      std::fwrite(buffer, 1, n, out);
  }
  if (in) std::fclose(in);
}

void Write() {
  std::string bytes;
  if (FILE* in = std::fopen(BoardHook->writeFrom.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
  }
  // The file held, opened for writing now (through /proc: after a rename over its name, the old
  // file), as a board writes in bursts into a file it keeps open.
  char held[64];
  std::snprintf(held, sizeof held, "/proc/self/fd/%d", BoardHook->writeFd);
  const int fd = open(held, O_WRONLY | O_CLOEXEC);
  const off_t at = fd < 0                   ? -1
                   : BoardHook->writeAt < 0 ? lseek(fd, 0, SEEK_END)
                                            : BoardHook->writeAt;
  if (at < 0 || pwrite(fd, bytes.data(), bytes.size(), at) < 0) std::perror("FB_HOOK_WRITE");
  if (fd >= 0) close(fd);
}

void Append() {
  FILE* out = std::fopen(BoardHook->appendTo.c_str(), "ab");
  CopyInto(BoardHook->appendFrom, out);
  if (out) std::fclose(out);
}

void Pause() {
  const std::string reached = BoardHook->pauseDir + "/reached", go = BoardHook->pauseDir + "/go";
  if (FILE* f = std::fopen(reached.c_str(), "w")) std::fclose(f);
  for (int i = 0; i < 60000 && access(go.c_str(), F_OK) != 0; ++i) usleep(1000);
}

// Notes the leases the run takes and gives up.
int HookedLease(int fd, int command, int argument) {
  const int rc = BoardHook->lease(fd, command, argument);
  if (rc != 0 || command != F_SETLEASE) return rc;
  for (std::atomic<int>& slot : BoardHook->leased) {
    int expected = argument == F_RDLCK ? -1 : fd;
    if (slot.compare_exchange_strong(expected, argument == F_RDLCK ? fd : -1)) break;
  }
  return rc;
}

// The board played here writes from inside the run's own process, whose open for writing would
// wait for the run's lease to be let go: the kernel tells the process with SIGIO, whose handler
// lets it go, but a sanitizer's runtime may hold the signal back until the open returns, and the
// open then waits the whole lease-break time. So the board lets itself in first, as the handler
// would: the run finds its lease gone and takes it as broken, as after a writer from outside.
void LetGoOfLeases() {
  for (std::atomic<int>& slot : BoardHook->leased) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) BoardHook->lease(fd, F_SETLEASE, F_UNLCK);
  }
}

// Plays the board once, when `name` is the first to start with FB_HOOK_AT.
void Fire(const std::string& name) {
  if (BoardHook->done.load() || name.rfind(BoardHook->at, 0) != 0 || BoardHook->done.exchange(true))
    return;
  if (BoardHook->writeFd >= 0 || !BoardHook->cut.empty() || !BoardHook->appendTo.empty())
    LetGoOfLeases();
  if (BoardHook->writeFd >= 0) Write();
  if (!BoardHook->cut.empty() && truncate(BoardHook->cut.c_str(), BoardHook->cutTo) != 0)
    std::perror("FB_HOOK_TRUNCATE");
  if (!BoardHook->appendTo.empty()) Append();
  if (!BoardHook->pauseDir.empty()) Pause();
  for (int signal : BoardHook->signals) kill(getpid(), signal);
}

int HookedFsync(int fd) {
  const std::string name = NameOf(fd);
  if (!BoardHook->after) Fire(name);
  return CallAndNote(BoardHook->fsync, std::forward_as_tuple(fd), [&](int) {
    if (BoardHook->after) Fire(name);
  });
}

int HookedRename(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (!BoardHook->after) Fire(BaseName(to));
  return CallAndNote(BoardHook->rename, std::forward_as_tuple(fromDir, from, toDir, to, flags),
                     [&](int) {
                       if (BoardHook->after) Fire(BaseName(to));
                     });
}

int HookedOpenat(int dir, const char* path, int flags, mode_t mode) {
  if (!BoardHook->after) Fire(BaseName(path));
  return CallAndNote(BoardHook->openat, std::forward_as_tuple(dir, path, flags, mode), [&](int) {
    if (BoardHook->after) Fire(BaseName(path));
  });
}

int64_t Tick = 0;  // FB_COARSE_TIMES; 0: times as the file system gives them
int (*RealFstat)(int, struct stat*) = nullptr;
int (*RealFstatat)(int, const char*, struct stat*, int) = nullptr;

int Coarse(int rc, struct stat* status) {
  if (rc == 0) {
    for (struct timespec* time : {&status->st_mtim, &status->st_ctim}) {
      const int64_t ns = static_cast<int64_t>(time->tv_sec) * 1000000000 + time->tv_nsec;
      const int64_t rounded = ns - ns % Tick;
      time->tv_sec = static_cast<time_t>(rounded / 1000000000);
      time->tv_nsec = static_cast<long>(rounded % 1000000000);
    }
  }
  return rc;
}

bool ArmCoarseTimes() {
  const char* tick = std::getenv("FB_COARSE_TIMES");
  if (!tick || (Tick = std::atoll(tick)) <= 0) return false;
  RealFstat = Sys.fstat;
  RealFstatat = Sys.fstatat;
  Sys.fstat = [](int fd, struct stat* st) { return Coarse(RealFstat(fd, st), st); };
  Sys.fstatat = [](int dir, const char* path, struct stat* st, int flags) {
    return Coarse(RealFstatat(dir, path, st, flags), st);
  };
  return true;
}

[[maybe_unused]] const bool kCoarse = ArmCoarseTimes();

bool Arm() {
  const char* at = std::getenv("FB_HOOK_AT");
  if (!at || !*at) return false;
  BoardHook->at = at;
  if (const char* write = std::getenv("FB_HOOK_WRITE")) {
    std::string text(write);
    size_t first = text.find(' '), second = text.find(' ', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      const std::string at = text.substr(first + 1, second - first - 1);
      BoardHook->writeFd = open(text.substr(0, first).c_str(), O_RDONLY | O_CLOEXEC);
      BoardHook->writeAt = at == "end" ? -1 : std::atoll(at.c_str());
      BoardHook->writeFrom = text.substr(second + 1);
    }
  }
  if (const char* cut = std::getenv("FB_HOOK_TRUNCATE")) {
    std::string text(cut);
    size_t blank = text.find(' ');
    if (blank != std::string::npos) {
      BoardHook->cut = text.substr(0, blank);
      BoardHook->cutTo = std::atol(text.substr(blank + 1).c_str());
    }
  }
  if (const char* append = std::getenv("FB_HOOK_APPEND")) {
    std::string text(append);
    size_t blank = text.find(' ');
    if (blank != std::string::npos) {
      BoardHook->appendTo = text.substr(0, blank);
      BoardHook->appendFrom = text.substr(blank + 1);
    }
  }
  if (const char* pause = std::getenv("FB_HOOK_PAUSE")) BoardHook->pauseDir = pause;
  if (const char* signals = std::getenv("FB_HOOK_SIGNAL")) {
    for (const char* next = signals; *next; ++next) {
      BoardHook->signals.push_back(std::atoi(next));
      next = std::strchr(next, ',');
      if (!next) break;
    }
  }
  const char* after = std::getenv("FB_HOOK_AFTER");
  BoardHook->after = after && std::strcmp(after, "1") == 0;
  // Whatever stands in the table, the real call or another wrapper, is called on.
  BoardHook->lease = Sys.lease;
  Sys.lease = HookedLease;
  const char* call = std::getenv("FB_HOOK_CALL");
  if (call && std::strcmp(call, "rename") == 0) {
    BoardHook->rename = Sys.renameat2;
    Sys.renameat2 = HookedRename;
  } else if (call && std::strcmp(call, "openat") == 0) {
    BoardHook->openat = Sys.openat;
    Sys.openat = HookedOpenat;
  } else {
    BoardHook->fsync = Sys.fsync;
    Sys.fsync = HookedFsync;
  }
  return true;
}

[[maybe_unused]] const bool kArmed = Arm();

}  // namespace
