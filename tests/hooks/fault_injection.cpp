// Linked into zub_faults and garno_faults, the test builds of the two programs: when FB_FAULT or
// FB_FAULT_REPORT is set, it puts a wrapper in front of every entry of the system-call table
// before main runs; the wrapper counts the calls of its kind and fails the one that FB_FAULT
// names (tests/hooks/faults.h). At exit it writes the counts and what the failed call
// concerned to FB_FAULT_REPORT. The program itself is unchanged; the shipped binaries carry none
// of this.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/os/os_syscalls.h"
#include "tests/hooks/call.h"
#include "tests/hooks/faults.h"

namespace {

constexpr int kMaxFd = 4096;

struct Injector {
  SysCalls next;  // the calls the wrappers stand in front of
  std::atomic<unsigned> counts[kFaultKinds] = {};
  // The kinds to fail, which call of each, and the errno (0: the list's).
  std::vector<std::tuple<size_t, unsigned, int>> faults;
  std::string reportPath;

  std::mutex mutex;  // guards what follows
  std::string paths[kMaxFd];
  bool written[kMaxFd] = {};
  std::map<DIR*, std::string> streams;
  std::string failedLines;
};

// Never destroyed: the report is written at exit, after the program's own objects are gone.
Injector* const FaultInjector = new Injector;

std::string PathOf(int fd) {
  std::lock_guard<std::mutex> lock(FaultInjector->mutex);
  return fd >= 0 && fd < kMaxFd ? FaultInjector->paths[fd] : std::string("?");
}

std::string PathOf(DIR* stream) {
  std::lock_guard<std::mutex> lock(FaultInjector->mutex);
  auto found = FaultInjector->streams.find(stream);
  return found == FaultInjector->streams.end() ? std::string("?") : found->second;
}

std::string PathAt(int dir, const char* path) {
  return dir == AT_FDCWD || path[0] == '/' ? std::string(path) : PathOf(dir) + "/" + path;
}

bool Written(int fd) {
  std::lock_guard<std::mutex> lock(FaultInjector->mutex);
  return fd >= 0 && fd < kMaxFd && FaultInjector->written[fd];
}

// What a call concerns: the path it names, or the path of the file or directory it works on.
template <SysCall K, class Args>
std::string Concern(const Args& a) {
  using enum SysCall;
  if constexpr (K == open) {
    return std::get<0>(a);
  } else if constexpr (K == openat || K == fstatat || K == unlinkat || K == mkdirat) {
    return PathAt(std::get<0>(a), std::get<1>(a));
  } else if constexpr (K == renameat2) {
    return PathAt(std::get<2>(a), std::get<3>(a));
  } else if constexpr (K == close || K == pread || K == pwrite || K == fsync || K == fsyncdir ||
                       K == fstat || K == fcntl || K == lease || K == flock || K == ftruncate ||
                       K == fchmod || K == fchown || K == sync_file_range || K == readlinkat ||
                       K == fdopendir || K == lseek) {
    return PathOf(std::get<0>(a));
  } else if constexpr (K == copy_file_range) {
    return PathOf(std::get<2>(a));
  } else if constexpr (K == readdir || K == closedir) {
    return PathOf(std::get<0>(a));
  } else if constexpr (K == write) {
    return "console";
  } else {
    return "";
  }
}

// Whether a call on a descriptor concerns a file that was written through it.
template <SysCall K, class Args>
bool ConcernsWritten(const Args& a) {
  using enum SysCall;
  if constexpr (K == close || K == pwrite || K == fsync || K == fstat || K == fchmod ||
                K == fchown || K == ftruncate)
    return Written(std::get<0>(a));
  else if constexpr (K == copy_file_range)
    return Written(std::get<2>(a));
  else
    return false;
}

// What the wrappers note of a call that was made: the path of each descriptor and directory
// stream, and which descriptors were written through.
template <SysCall K, class Result, class Args>
void Note(Result result, const Args& a) {
  using enum SysCall;
  std::lock_guard<std::mutex> lock(FaultInjector->mutex);
  auto opened = [](int fd, std::string path) {
    if (fd < 0 || fd >= kMaxFd) return;
    FaultInjector->paths[fd] = std::move(path);
    FaultInjector->written[fd] = false;
  };
  auto wrote = [](int fd) {
    if (fd >= 0 && fd < kMaxFd) FaultInjector->written[fd] = true;
  };
  if constexpr (K == open) opened(result, std::get<0>(a));
  if constexpr (K == openat) {
    const int dir = std::get<0>(a);
    const char* path = std::get<1>(a);
    const bool relative = dir != AT_FDCWD && path[0] != '/' && dir >= 0 && dir < kMaxFd;
    opened(result, relative ? FaultInjector->paths[dir] + "/" + path : std::string(path));
  }
  if constexpr (K == fdopendir) {
    const int fd = std::get<0>(a);
    if (result && fd >= 0 && fd < kMaxFd) FaultInjector->streams[result] = FaultInjector->paths[fd];
  }
  if constexpr (K == closedir) FaultInjector->streams.erase(std::get<0>(a));
  if constexpr (K == pwrite || K == ftruncate) wrote(std::get<0>(a));
  if constexpr (K == copy_file_range) wrote(std::get<2>(a));
}

// Counts a call of `kind` and tells whether it is the one to fail: with its errno (`error`, or
// the one FB_FAULT names), else 0; records what it concerned.
int Fails(SysCall kind, int error, const std::string& path, bool written) {
  const auto k = static_cast<size_t>(kind);
  const unsigned n = ++FaultInjector->counts[k];
  auto fault =
      std::find_if(FaultInjector->faults.begin(), FaultInjector->faults.end(),
                   [&](const auto& f) { return std::get<0>(f) == k && std::get<1>(f) == n; });
  if (fault == FaultInjector->faults.end()) return 0;
  std::lock_guard<std::mutex> lock(FaultInjector->mutex);
  FaultInjector->failedLines +=
      "failed " + std::string(FaultKindName(k)) + " " + (written ? "1" : "0") + " " + path + "\n";
  return std::get<2>(*fault) != 0 ? std::get<2>(*fault) : error;
}

// The wrapper of every call: counts it and either makes it or fails it as the list says. A close
// that fails has closed all the same, as under Linux.
template <SysCall K, class Result, class... Parameters>
Result Call(Result (*next)(Parameters...), Result failed, int error,
            std::tuple<Parameters&...> args) {
  if (const int err = Fails(K, error, Concern<K>(args), ConcernsWritten<K>(args))) {
    if constexpr (K == SysCall::close || K == SysCall::closedir) std::apply(next, args);
    errno = err;
    return failed;
  }
  return CallAndNote(next, args, [&](Result result) { Note<K>(result, args); });
}

void WriteReport() {
  if (FaultInjector->reportPath.empty()) return;
  std::string text;
  for (size_t k = 0; k < kFaultKinds; ++k)
    text += "count " + std::string(FaultKindName(k)) + " " +
            std::to_string(FaultInjector->counts[k]) + "\n";
  {
    std::lock_guard<std::mutex> lock(FaultInjector->mutex);
    text += FaultInjector->failedLines;
  }
  int fd = open(FaultInjector->reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    // the test finds the report short and says so
  }
  close(fd);
}

void Arm() {
  const char* report = std::getenv("FB_FAULT_REPORT");
  const char* fault = std::getenv("FB_FAULT");
  if (!report && !fault) return;
  FaultInjector->next = Sys;
  if (report) FaultInjector->reportPath = report;
  for (const char* next = fault; next && *next; next = std::strchr(next, ',')) {
    if (*next == ',') ++next;
    char name[32] = {};
    unsigned at = 0;
    int error = 0;  // "<kind> <n> <errno>" fails it with that errno
    const int fields = std::sscanf(next, "%31s %u %d", name, &at, &error);
    if (fields < 2) break;
    if (fields < 3 || error < 0) error = 0;
    for (size_t k = 0; k < kFaultKinds; ++k)
      if (FaultKindName(k) == name) FaultInjector->faults.emplace_back(k, at, error);
  }
  std::atexit(WriteReport);

#define FB_FAULT_WRAPPER(name, Result, parameters, arguments, function, failed, error)       \
  Sys.name = [] parameters -> Result {                                                       \
    return Call<SysCall::name>(FaultInjector->next.name, static_cast<Result>(failed), error, \
                               std::forward_as_tuple arguments);                             \
  };
  FB_SYSCALLS(FB_FAULT_WRAPPER)
#undef FB_FAULT_WRAPPER
}

[[maybe_unused]] const bool kArmed = (Arm(), true);

}  // namespace
