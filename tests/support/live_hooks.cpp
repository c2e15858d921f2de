// Linked into zub_faults and garno_faults beside the fault injector: a hook that plays the
// board, or a second run, at one chosen moment of a run, through the system-call table rather
// than by timing. The moment is the first fsync of a file whose name starts with FB_HOOK_AT
// (maxfiles.t: the new index is complete and about to be checked and renamed; FILES.new likewise
// for garno). There:
//   FB_HOOK_APPEND="<file> <source>"  appends the bytes of <source> to <file>, as the board
//                                     would add a record or an index entry;
//   FB_HOOK_WRITE="<file> <offset> <source>"
//                                     writes the bytes of <source> into <file> at <offset>, or
//                                     behind its end with "end", through a descriptor opened
//                                     when the program starts and held, as the board holds its
//                                     files: after a rename over <file> it writes into the old
//                                     file;
//   FB_HOOK_PAUSE="<dir>"             creates <dir>/reached and waits, at most a minute, until
//                                     <dir>/go exists, so that a test can act while the run
//                                     holds everything it holds at that moment.
// With FB_HOOK_ON=rename the moment is instead right after the first rename onto a name that
// starts with FB_HOOK_AT (maxfiles.idx: the new index has just replaced the old one).
// Without FB_HOOK_AT nothing changes.
//
// FB_COARSE_TIMES=<ns> plays a file system whose clock ticks coarsely: every status query of the
// layer (fstat, stat, lstat, fstatat) gives times of change rounded down to a multiple of <ns>
// nanoseconds, so that a rewrite of the same size within one tick leaves the times as they were.
// It works with or without FB_HOOK_AT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/os_syscalls.h"

namespace {

struct Hook {
  std::string at;
  bool onRename = false;
  std::string appendTo, appendFrom;
  int writeFd = -1;
  long long writeAt = -1;  // -1: behind the end
  std::string writeFrom;
  std::string pauseDir;
  std::atomic<bool> done{false};
  int (*fsync)(int fd) = nullptr;
  int (*rename)(const char* from, const char* to) = nullptr;
};

Hook* const H = new Hook;  // never destroyed: a thread may still sync at exit

std::string NameOf(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Append() {
  FILE* in = std::fopen(H->appendFrom.c_str(), "rb");
  FILE* out = std::fopen(H->appendTo.c_str(), "ab");
  if (in && out) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
      std::fwrite(buffer, 1, n, out);
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
}

void Write() {
  std::string bytes;
  if (FILE* in = std::fopen(H->writeFrom.c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
  }
  const off_t at = H->writeAt < 0 ? lseek(H->writeFd, 0, SEEK_END) : H->writeAt;
  if (at < 0 || pwrite(H->writeFd, bytes.data(), bytes.size(), at) < 0)
    std::perror("FB_HOOK_WRITE");
}

void Pause() {
  const std::string reached = H->pauseDir + "/reached", go = H->pauseDir + "/go";
  if (FILE* f = std::fopen(reached.c_str(), "w")) std::fclose(f);
  for (int i = 0; i < 60000 && access(go.c_str(), F_OK) != 0; ++i) usleep(1000);
}

void Fire() {
  if (!H->appendTo.empty()) Append();
  if (H->writeFd >= 0) Write();
  if (!H->pauseDir.empty()) Pause();
}

int HookedFsync(int fd) {
  if (!H->done.load() && NameOf(fd).rfind(H->at, 0) == 0 && !H->done.exchange(true)) Fire();
  return H->fsync(fd);
}

int HookedRename(const char* from, const char* to) {
  const int rc = H->rename(from, to);
  const char* slash = std::strrchr(to, '/');
  const std::string name = slash ? slash + 1 : to;
  if (rc == 0 && !H->done.load() && name.rfind(H->at, 0) == 0 && !H->done.exchange(true)) Fire();
  return rc;
}

int64_t Tick = 0;  // FB_COARSE_TIMES; 0: times as the file system gives them
int (*RealFstat)(int, struct stat*) = nullptr;
int (*RealStat)(const char*, struct stat*) = nullptr;
int (*RealLstat)(const char*, struct stat*) = nullptr;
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
  RealStat = Sys.stat;
  RealLstat = Sys.lstat;
  RealFstatat = Sys.fstatat;
  Sys.fstat = [](int fd, struct stat* st) { return Coarse(RealFstat(fd, st), st); };
  Sys.stat = [](const char* path, struct stat* st) { return Coarse(RealStat(path, st), st); };
  Sys.lstat = [](const char* path, struct stat* st) { return Coarse(RealLstat(path, st), st); };
  Sys.fstatat = [](int dir, const char* path, struct stat* st, int flags) {
    return Coarse(RealFstatat(dir, path, st, flags), st);
  };
  return true;
}

[[maybe_unused]] const bool kCoarse = ArmCoarseTimes();

bool Arm() {
  const char* at = std::getenv("FB_HOOK_AT");
  if (!at || !*at) return false;
  H->at = at;
  if (const char* append = std::getenv("FB_HOOK_APPEND")) {
    std::string text(append);
    size_t blank = text.find(' ');
    if (blank != std::string::npos) {
      H->appendTo = text.substr(0, blank);
      H->appendFrom = text.substr(blank + 1);
    }
  }
  if (const char* write = std::getenv("FB_HOOK_WRITE")) {
    char file[4096] = {}, offset[32] = {}, source[4096] = {};
    if (std::sscanf(write, "%4095s %31s %4095s", file, offset, source) == 3) {
      H->writeFd = open(file, O_RDWR | O_CLOEXEC);
      H->writeAt = std::strcmp(offset, "end") == 0 ? -1 : std::atoll(offset);
      H->writeFrom = source;
    }
  }
  if (const char* pause = std::getenv("FB_HOOK_PAUSE")) H->pauseDir = pause;
  const char* on = std::getenv("FB_HOOK_ON");
  H->onRename = on && std::strcmp(on, "rename") == 0;
  // Whatever stands there, the real call or another wrapper.
  if (H->onRename) {
    H->rename = Sys.rename;
    Sys.rename = HookedRename;
  } else {
    H->fsync = Sys.fsync;
    Sys.fsync = HookedFsync;
  }
  return true;
}

[[maybe_unused]] const bool kArmed = Arm();

}  // namespace
