// Descriptor limits, memory and the clock over POSIX.
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/os/codes.h"
#include "common/os/os_internal.h"
#include "common/os/os_linux.h"
#include "common/os/os_syscalls.h"
#include "common/os/system.h"

// Memory without an owner: what MemBlock holds.

// Allocates `size` bytes of committed, readable and writable memory, zero-filled. A size of 0
// gives kErrorInvalidParameter.
ReturnCode DosAllocMem(void** block, size_t size);

// Frees a block from DosAllocMem; kErrorInvalidParameter for none.
ReturnCode DosFreeMem(void* block);

// ---------------------------------------------------------------------------------------------
// Descriptors

namespace {
// What a program opens besides the directories it keeps: the standard streams, its own files
// (held, copied, written beside and renamed), a lock's files, a walk's directories on the way,
// a directory listing, the drive directories.
constexpr rlim_t kDescriptorReserve = 64;
}  // namespace

ReturnCode DosRaiseDescriptorLimit() {
  struct rlimit limit;
  if (Sys.getrlimit(RLIMIT_NOFILE, &limit) != 0) return ErrnoToCode(errno);
  if (limit.rlim_cur == limit.rlim_max) return kNoError;
  limit.rlim_cur = limit.rlim_max;
  return Sys.setrlimit(RLIMIT_NOFILE, &limit) == 0 ? kNoError : ErrnoToCode(errno);
}

size_t DosHeldDirectoryBudget() {
  struct rlimit limit;
  // A limit that cannot be asked is taken as the usual one.
  const rlim_t soft = Sys.getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  // Below twice the reserve, half of the limit is kept for the program's own opens.
  const rlim_t budget = soft == RLIM_INFINITY            ? SIZE_MAX
                        : soft >= 2 * kDescriptorReserve ? soft - kDescriptorReserve
                                                         : soft / 2;
  return budget == 0 ? 1 : static_cast<size_t>(std::min<rlim_t>(budget, SIZE_MAX));
}

// ---------------------------------------------------------------------------------------------
// Memory: anonymous mappings, zero-filled and committed at once (populated in one call rather
// than a fault per page). Each block carries its length in front of it, so that DosFreeMem needs
// only the pointer.

namespace {
constexpr size_t kBlockHeader = 64;
}

ReturnCode DosAllocMem(void** block, size_t size) {
  *block = nullptr;
  if (size == 0) return kErrorInvalidParameter;
  if (size > SIZE_MAX - kBlockHeader) return kErrorNotEnoughMemory;
  size_t total = size + kBlockHeader;
  void* base = Sys.mmap(nullptr, total, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | kMapCommitted, -1, 0);
  if (base == MAP_FAILED) return kErrorNotEnoughMemory;
  std::memcpy(base, &total, sizeof total);
  *block = static_cast<char*>(base) + kBlockHeader;
  return kNoError;
}

ReturnCode DosFreeMem(void* block) {
  if (!block) return kErrorInvalidParameter;
  char* base = static_cast<char*>(block) - kBlockHeader;
  size_t total;
  std::memcpy(&total, base, sizeof total);
  return Sys.munmap(base, total) == 0 ? kNoError : ErrnoToCode(errno);
}

ReturnCode DosAllocMem(MemBlock* block, size_t size) {
  *block = MemBlock{};
  return DosAllocMem(&block->block_, size);
}

void MemBlock::FreeQuietly() {
  if (!block_) return;
  const int saved = errno;
  DosFreeMem(std::exchange(block_, nullptr));
  errno = saved;
}

// ---------------------------------------------------------------------------------------------
// Clock

ReturnCode DosGetDateTime(DateTime* dateTime) {
  struct timespec now;
  if (Sys.clock_gettime(CLOCK_REALTIME, &now) != 0) return ErrnoToCode(errno);
  struct tm local;
  if (!Sys.localtime_r(&now.tv_sec, &local)) return kErrorGenFailure;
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
  struct timespec now;
  if (Sys.clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<uint32_t>(now.tv_sec);
}

int64_t MonotonicNanoseconds() {
  struct timespec now;
  if (Sys.clock_gettime(CLOCK_MONOTONIC, &now) != 0) return -1;
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
