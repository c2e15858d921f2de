// Memory, clock, named event semaphores and threads over POSIX.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/os.h"
#include "common/os_internal.h"
#include "common/os_syscalls.h"

// ---------------------------------------------------------------------------------------------
// Memory: anonymous mappings, zero-filled and committed at once (populated in one call rather
// than a fault per page). Each block carries its length in front of it, so that DosFreeMem needs
// only the pointer.

namespace {
// Mappings start on a page boundary, so a 64-byte header leaves the caller's pointer 64-byte
// aligned; the length itself fills only the first sizeof(size_t) bytes.
constexpr size_t kBlockHeader = 64;
}

ReturnCode DosAllocMem(void** block, size_t size) {
  *block = nullptr;
  if (size == 0) return kErrorInvalidParameter;
  if (size > SIZE_MAX - kBlockHeader) return kErrorNotEnoughMemory;
  size_t total = size + kBlockHeader;
  void* base = Sys.mmap(nullptr, total, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (base == MAP_FAILED) return kErrorNotEnoughMemory;
  std::memcpy(base, &total, sizeof total);
  *block = static_cast<char*>(base) + kBlockHeader;
  return kNoError;
}

ReturnCode DosFreeMem(void* block) {
  if (!block) return kErrorInvalidParameter;
  // Works only for the exact pointer that DosAllocMem returned; from any other, the length would
  // be read out of unrelated bytes.
  char* base = static_cast<char*>(block) - kBlockHeader;
  size_t total;
  std::memcpy(&total, base, sizeof total);
  return Sys.munmap(base, total) == 0 ? kNoError : ErrnoToCode(errno);
}

// ---------------------------------------------------------------------------------------------
// Clock

ReturnCode DosGetDateTime(DateTime* dateTime) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  if (!localtime_r(&now.tv_sec, &local)) return kErrorGenFailure;
  dateTime->hours = static_cast<unsigned>(local.tm_hour);
  dateTime->minutes = static_cast<unsigned>(local.tm_min);
  dateTime->seconds = static_cast<unsigned>(local.tm_sec);
  dateTime->hundredths = static_cast<unsigned>(now.tv_nsec / 10000000);
  dateTime->day = static_cast<unsigned>(local.tm_mday);
  dateTime->month = static_cast<unsigned>(local.tm_mon + 1);
  dateTime->year = static_cast<unsigned>(local.tm_year + 1900);
  return kNoError;
}

uint32_t CalendarSeconds() {
  return static_cast<uint32_t>(time(nullptr));
}

// ---------------------------------------------------------------------------------------------
// Named event semaphores.
//
// A name is a file in the user's private registry directory, and it is taken while some open of
// that file holds an exclusive flock(). flock() locks belong to the open file description and
// the kernel drops them when the last descriptor goes, also when the process is killed, so a
// name can never stay taken by a dead process. The file itself is removed by the holder before
// it lets go; a creator that locked a file which was removed meanwhile notices by comparing the
// inode with what the name now points to, and tries again.

struct EventSem {
  std::mutex mutex;
  std::condition_variable changed;
  bool posted = false;
  int dir = -1;
  int fd = -1;
  std::string file;
};

namespace {

// Opens (creating it when missing) the private registry directory. It must be a real directory,
// not a link, owned by this user and closed to everyone else.
ReturnCode OpenRegistry(int* dir) {
  std::string path;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    path = std::string(runtime) + "/sem32";
  } else {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/sem32-" + std::to_string(geteuid());
  }
  if (Sys.mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoToCode(errno);
  int fd = Sys.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  // With O_NOFOLLOW a symbolic link in its place fails with ELOOP or ENOTDIR: not ours to use.
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? kErrorAccessDenied : ErrnoToCode(errno);
  struct stat st;
  if (Sys.fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    Sys.close(fd);
    return kErrorAccessDenied;
  }
  *dir = fd;
  return kNoError;
}

// The registry file of a semaphore name: lower-cased, every byte but a letter or digit as '_'.
std::string RegistryFile(const char* name) {
  std::string file;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    file += plain ? c : '_';
  }
  return file;
}

}  // namespace

ReturnCode DosCreateEventSem(const char* name, HEV* sem, bool posted) {
  *sem = nullptr;
  if (!name || !*name) return kErrorInvalidParameter;
  int dir = -1;
  if (ReturnCode rc = OpenRegistry(&dir)) return rc;
  std::string file = RegistryFile(name);
  for (;;) {
    int fd = Sys.openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      ReturnCode rc = ErrnoToCode(errno);
      Sys.close(dir);
      return rc;
    }
    if (Sys.flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      Sys.close(fd);
      Sys.close(dir);
      return err == EWOULDBLOCK ? kErrorDuplicateName : ErrnoToCode(err);
    }
    struct stat held, named;
    int err = Sys.fstat(fd, &held) != 0 ? errno : 0;
    if (err == 0 && Sys.fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
    if (err == ENOENT ||
        (err == 0 && (held.st_ino != named.st_ino || held.st_dev != named.st_dev))) {
      Sys.close(fd);  // the previous holder removed the file between our open and our lock
      continue;
    }
    if (err != 0) {  // the file stays; a name is taken only while its file is locked
      Sys.close(fd);
      Sys.close(dir);
      return ErrnoToCode(err);
    }
    EventSem* created = new EventSem;
    created->posted = posted;
    created->dir = dir;
    created->fd = fd;
    created->file = file;
    *sem = created;
    return kNoError;
  }
}

ReturnCode DosPostEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  std::lock_guard<std::mutex> lock(sem->mutex);
  sem->posted = true;
  sem->changed.notify_all();
  return kNoError;
}

ReturnCode DosWaitEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  std::unique_lock<std::mutex> lock(sem->mutex);
  sem->changed.wait(lock, [sem] { return sem->posted; });
  return kNoError;
}

ReturnCode DosResetEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  std::lock_guard<std::mutex> lock(sem->mutex);
  sem->posted = false;
  return kNoError;
}

ReturnCode DosCloseEventSem(HEV sem) {
  if (!sem) return kErrorInvalidHandle;
  // Removed while still locked, so that no later creator can lock the file we are leaving.
  Sys.unlinkat(sem->dir, sem->file.c_str(), 0);
  Sys.close(sem->fd);
  Sys.close(sem->dir);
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

static_assert(sizeof(cpu_set_t) <= sizeof(ProcessorSet::bits));

ReturnCode DosPinToProcessor(ProcessorSet* previous) {
  *previous = ProcessorSet{};
  cpu_set_t before;
  if (Sys.sched_getaffinity(0, sizeof before, &before) != 0) return ErrnoToCode(errno);
  std::memcpy(previous->bits, &before, sizeof before);
  previous->known = true;
  int cpu = sched_getcpu();
  if (cpu < 0) return ErrnoToCode(errno);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return Sys.sched_setaffinity(0, sizeof one, &one) == 0 ? kNoError : ErrnoToCode(errno);
}

ReturnCode DosSetProcessors(const ProcessorSet& set) {
  if (!set.known) return kErrorInvalidParameter;
  cpu_set_t mask;
  std::memcpy(&mask, set.bits, sizeof mask);
  return Sys.sched_setaffinity(0, sizeof mask, &mask) == 0 ? kNoError : ErrnoToCode(errno);
}

void DosExit(unsigned long code) {
  pthread_exit(reinterpret_cast<void*>(code));
}
