// Named event semaphores, threads and the processors a thread runs on, over POSIX. The
// semaphores' waiters spin only when the thread may run on more than one processor, which the
// processor calls here keep track of.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/os/ascii.h"
#include "common/os/codes.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"
#include "common/os/threads.h"

// Event semaphores without an owner: what EventSemaphore holds.

// Creates the event semaphore `name`, as DosCreateEventSem into an owner does.
ReturnCode DosCreateEventSem(const char* name, HEV* sem);

// Closes the handle; the name is free again. kErrorInvalidHandle for none.
ReturnCode DosCloseEventSem(HEV sem);

// ---------------------------------------------------------------------------------------------
// Named event semaphores.
//
// A name is a file in the user's private registry directory, and it is taken while some open of
// that file holds an exclusive flock(). flock() locks belong to the open file description and
// the kernel drops them when the last descriptor goes, also when the process is killed, so a
// name can never stay taken by a dead process. The file itself is removed by the holder before
// it lets go; a creator that locked a file which was removed meanwhile notices by comparing the
// inode with what the name now points to, and tries again.
//
// The state is one word that the two sides of a hand-off meet on: a post is a store of 1 and,
// only when a waiter has gone to sleep, one futex wake; a wait that finds 1 makes no system call.
// A waiter first spins briefly, since the answer of a thread on another processor usually comes
// that fast (not on one processor, where the spin would only keep the poster from running), and
// only then sleeps in futex_wait, which goes to sleep only while the word is still 0, so that a
// post between the waiter's last look and its sleep is never missed. The waiter announces itself
// in `sleepers` before that last look, and the post reads `sleepers` after its store; both are
// sequentially consistent, so at least one of the two sees the other.

struct EventSem {
  std::atomic<uint32_t> posted{0};
  std::atomic<uint32_t> sleepers{0};
  int dir = -1;
  int fd = -1;
  std::string file;
};

namespace {

// Opens the directory `name` in `parent` as the registry, making it (mode 0700) when missing. It
// must be a real directory, not a link, owned by this user and closed to everyone else, and with
// `ownParent` `parent` must be a directory of the user's own that nobody else may write; all
// asked on the descriptors that are then used, so that nothing can be swapped in between. Returns
// 0 with `*dir` open; kErrorAccessDenied when another user has the name or the parent (or
// anything but such a directory stands there); or the code of another failure (a missing
// `parent` among them).
ReturnCode OpenPrivateDir(const std::string& parent, const char* name, bool ownParent, int* dir) {
  Descriptor holder(
      Sys.openat(AT_FDCWD, parent.c_str(), kOpenToReachBelow | O_DIRECTORY | O_CLOEXEC, 0));
  if (holder.get() < 0) return ErrnoToCode(errno);
  struct stat st;
  if (ownParent && Sys.fstat(holder.get(), &st) != 0) return ErrnoToCode(errno);
  if (ownParent && (st.st_uid != Sys.geteuid() || (st.st_mode & 022) != 0))
    return kErrorAccessDenied;
  if (Sys.mkdirat(holder.get(), name, 0700) != 0 && errno != EEXIST) return ErrnoToCode(errno);
  Descriptor opened(
      Sys.openat(holder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  // With O_NOFOLLOW a symbolic link in its place fails with ELOOP or ENOTDIR, and another user's
  // closed directory with EACCES: not ours to use.
  if (opened.get() < 0)
    return errno == ELOOP || errno == ENOTDIR || errno == EACCES ? kErrorAccessDenied
                                                                 : ErrnoToCode(errno);
  if (Sys.fstat(opened.get(), &st) != 0) return ErrnoToCode(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != Sys.geteuid() || (st.st_mode & 077) != 0)
    return kErrorAccessDenied;
  *dir = opened.release();
  return kNoError;
}

// The places of the user's private registry directory, in order (see DosCreateEventSem in
// threads.h).
struct Place {
  std::string parent;  // empty: not set
  std::string name;
  bool ownParent;
};

std::vector<Place> RegistryPlaces() {
  const std::string user = std::to_string(Sys.geteuid());
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  const char* home = getenv("HOME");
  const char* tmp = getenv("TMPDIR");
  return {
      {runtime && *runtime == '/' ? runtime : "", "sem32", true},
      {"/run/user/" + user, "sem32", true},
      {home && *home == '/' ? home : "", ".sem32", true},
      {tmp && *tmp == '/' ? tmp : "/tmp", "sem32-" + user, false},
  };
}

// Whether a place that failed with `rc` is passed over: missing, another user's, open to others,
// or not writable (a read-only home under a service's file-system protection).
bool PassedOver(ReturnCode rc) {
  return rc == kErrorFileNotFound || rc == kErrorPathNotFound || rc == kErrorAccessDenied;
}

// The registry file of a semaphore name: lower-cased, every byte but a letter or digit as '_'.
std::string RegistryFile(const char* name) {
  std::string file;
  for (const char* p = name; *p; ++p) {
    const char c = AsciiLower(*p);
    bool plain = IsAsciiLower(c) || (c >= '0' && c <= '9');
    file += plain ? c : '_';
  }
  return file;
}

// Creates the semaphore of the registry file `file` in the registry directory open as `opened`,
// which it takes over.
ReturnCode CreateIn(int opened, const std::string& file, HEV* sem) {
  Descriptor dir(opened);
  for (;;) {
    Descriptor fd(
        Sys.openat(dir.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return ErrnoToCode(errno);
    if (Sys.flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
      return errno == EWOULDBLOCK ? kErrorDuplicateName : ErrnoToCode(errno);
    // The name is taken by the lock on the file held open; the name is asked only to see that
    // it still leads to that file, in the user's private directory (held open, closed to
    // everyone else): the previous holder may have removed it between our open and our lock,
    // and a lock on a file without the name would take nothing.
    struct stat held, named;
    int err = Sys.fstat(fd.get(), &held) != 0 ? errno : 0;
    if (err == 0 && Sys.fstatat(dir.get(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
      err = errno;
    if (err == ENOENT || (err == 0 && (held.st_ino != named.st_ino || held.st_dev != named.st_dev)))
      continue;
    if (err != 0) return ErrnoToCode(err);  // the file stays; a name is taken only while locked
    EventSem* created = new EventSem;
    created->posted.store(0, std::memory_order_relaxed);
    created->dir = dir.release();
    created->fd = fd.release();
    created->file = file;
    *sem = created;
    return kNoError;
  }
}

}  // namespace

ReturnCode DosCreateEventSem(const char* name, HEV* sem) {
  *sem = nullptr;
  if (!name) {
    *sem = new EventSem;  // a private one: no name, no registry
    return kNoError;
  }
  if (!*name) return kErrorInvalidParameter;
  // The first place that is the user's own and takes the name's file. Processes of one user meet
  // there as long as they find the same first place; none of another user can stop them.
  for (const Place& place : RegistryPlaces()) {
    if (place.parent.empty()) continue;
    int opened = -1;
    ReturnCode rc = OpenPrivateDir(place.parent, place.name.c_str(), place.ownParent, &opened);
    if (rc == kNoError) rc = CreateIn(opened, RegistryFile(name), sem);
    if (!PassedOver(rc)) return rc;
  }
  return kErrorNoPrivateDirectory;
}

namespace {

// How long a waiter spins before it sleeps: a little more than the other side of a hand-off
// usually needs to answer, which is far less than a sleep and a wake-up cost.
constexpr std::chrono::nanoseconds kSpinLimit = std::chrono::microseconds(10);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether the calling thread may run on one processor only, where a spin would only keep the
// poster from running; none until asked. Asked once per thread, and again after a change of its
// processors.
thread_local std::optional<bool> RunsOnOneProcessor;

bool OnOneProcessor() {
  if (!RunsOnOneProcessor) {
    ProcessorMask set;
    RunsOnOneProcessor = ThreadProcessors(&set) == 0 && ProcessorCount(set) == 1;
  }
  return *RunsOnOneProcessor;
}

// Spins until the semaphore is posted or the spin limit is reached; tells which came first.
bool SpinUntilPosted(const EventSem* sem) {
  if (OnOneProcessor()) return false;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (sem->posted.load(std::memory_order_acquire)) return true;
      CpuRelax();
    }
    if (std::chrono::steady_clock::now() - start > kSpinLimit) return false;
  }
}

}  // namespace

ReturnCode DosCreateEventSem(const char* name, EventSemaphore* sem) {
  *sem = EventSemaphore{};
  return DosCreateEventSem(name, &sem->sem_);
}

void EventSemaphore::CloseQuietly() {
  if (!sem_) return;
  const int saved = errno;
  DosCloseEventSem(std::exchange(sem_, nullptr));
  errno = saved;
}

ReturnCode DosPostEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  sem->posted.store(1, std::memory_order_seq_cst);
  if (sem->sleepers.load(std::memory_order_seq_cst) != 0) WakeAllWaiters(&sem->posted);
  return kNoError;
}

ReturnCode DosWaitEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  if (sem->posted.load(std::memory_order_acquire) || SpinUntilPosted(sem)) return kNoError;
  sem->sleepers.fetch_add(1, std::memory_order_seq_cst);
  // The wait returns at once when the word is no longer 0, and may return early (a signal, a
  // wake meant for an earlier post): the loop looks again either way.
  while (!sem->posted.load(std::memory_order_seq_cst)) WaitWhileEqual(&sem->posted, 0);
  sem->sleepers.fetch_sub(1, std::memory_order_relaxed);
  return kNoError;
}

ReturnCode DosResetEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  sem->posted.store(0, std::memory_order_release);
  return kNoError;
}

ReturnCode DosCloseEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  // Removed while still locked, so that no later creator can lock the file we are leaving.
  if (sem->fd >= 0) {
    Sys.unlinkat(sem->dir, sem->file.c_str(), 0);
    Sys.close(sem->fd);
    Sys.close(sem->dir);
  }
  delete sem;
  return kNoError;
}

// ---------------------------------------------------------------------------------------------
// Threads

namespace {

// What the C library, the sanitizers and the formatting routines need below the caller's own
// stack use; the platform's minimum is far too small for them.
constexpr size_t kStackReserve = 1 << 20;

struct ThreadStart {
  ThreadEntry entry;
  unsigned long argument;
};

void* RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  return nullptr;
}

}  // namespace

static_assert(sizeof(pthread_t) <= sizeof(unsigned long));

ReturnCode DosCreateThread(ThreadId* thread, ThreadEntry entry, unsigned long argument,
                           size_t stackSize) {
  *thread = ThreadId{};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return kErrorNotEnoughMemory;
  size_t stack = std::max<size_t>(stackSize + kStackReserve, PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attributes, stack);
  ThreadStart* start = new ThreadStart{entry, argument};
  pthread_t id;
  int err = Sys.pthread_create(&id, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    delete start;
    return err == EAGAIN ? kErrorNotEnoughMemory : ErrnoToCode(err);
  }
  std::memcpy(&thread->value, &id, sizeof id);
  thread->started = true;
  return kNoError;
}

ReturnCode DosWaitThread(ThreadId* thread) {
  if (!thread->started) return kErrorInvalidHandle;
  pthread_t id;
  std::memcpy(&id, &thread->value, sizeof id);
  int err = Sys.pthread_join(id, nullptr);
  thread->started = false;
  return err == 0 ? kNoError : ErrnoToCode(err);
}

static_assert(sizeof(ProcessorMask) <= sizeof(ProcessorSet::bits));

ReturnCode DosPinToProcessor(ProcessorSet* previous) {
  *previous = ProcessorSet{};
  ProcessorMask before;
  if (ThreadProcessors(&before) != 0) return ErrnoToCode(errno);
  std::memcpy(previous->bits, &before, sizeof before);
  previous->known = true;
  int cpu = CurrentProcessor();
  if (cpu < 0) return ErrnoToCode(errno);
  const ProcessorMask one = OnlyProcessor(cpu);
  RunsOnOneProcessor.reset();
  return SetThreadProcessors(one) == 0 ? kNoError : ErrnoToCode(errno);
}

ReturnCode DosSetProcessors(const ProcessorSet& set) {
  if (!set.known) return kErrorInvalidParameter;
  ProcessorMask mask;
  std::memcpy(&mask, set.bits, sizeof mask);
  RunsOnOneProcessor.reset();
  return SetThreadProcessors(mask) == 0 ? kNoError : ErrnoToCode(errno);
}

void DosExit(unsigned long code) {
  pthread_exit(reinterpret_cast<void*>(code));
}
