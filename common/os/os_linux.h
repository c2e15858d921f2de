// What the service layer uses that only Linux has, in one place: the commands and flags with
// which it makes those calls through `Sys`. A port to another Unix writes this file again, with
// the same names, and points the table's entries for these calls (os_syscalls.h) at its own.
// What a port must provide, whatever its calls:
//   - a share lock (ShareLock) that also excludes a second open of the file in the same process,
//     as it excludes an open in another process: a lock held by the open, as an open-file-
//     description lock is, not by the process, as a POSIX record lock (F_SETLK) is;
//   - a sync (SyncFile, SyncDirectory) that returns only once the file's data, or the directory's
//     names, have reached the disk, not merely a cache on the way to it.
// The rest is about speed: a hint to start writing back, a copy in the kernel, memory committed
// at once, a wait on a 32-bit word, a thread's processors. Where a system lacks one, a stand-in
// that does nothing or fails keeps every result as it is (a wait that returns at once only
// spins). An open that only holds a directory (kOpenToReachBelow) may be a read open there.
// Not for the programs.
#pragma once

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "common/os/os_syscalls.h"

// ---------------------------------------------------------------------------------------------
// Files

// Takes the share lock on the whole of a freshly opened descriptor, for reading (shared) or for
// writing (exclusive), without waiting. Returns 0, or -1 with errno (EAGAIN or EACCES when another
// open holds a conflicting lock). POSIX record locks (F_SETLK) belong to the process and would let
// a second open in this process through; open-file-description locks (F_OFD_SETLK) belong to the
// open itself, so two opens in one process conflict as two opens in two processes do. They are
// advisory: only opens through this layer are held off.
inline int ShareLock(int fd, bool write) {
  struct flock lock = {};
  lock.l_type = write ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return Sys.fcntl(fd, F_OFD_SETLK, &lock);
}

// Writes the file's data through to the disk. Returns 0, or -1 with errno.
inline int SyncFile(int fd) {
  return Sys.fsync(fd);
}

// Writes the names of the directory opened as `dir` through to the disk. Returns 0, or -1 with
// errno.
inline int SyncDirectory(int dir) {
  return Sys.fsyncdir(dir);
}

// Starts writing the file's dirty pages to the disk without waiting for them. A hint.
inline int StartWriteBack(int fd) {
  return Sys.sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Copies up to `count` bytes from `in` at `*inOffset` to `out` at `*outOffset` in the kernel,
// advancing both offsets. Returns the bytes copied, 0 at the end of `in`, or -1 with errno.
inline ssize_t KernelCopy(int in, off_t* inOffset, int out, off_t* outOffset, size_t count) {
  return Sys.copy_file_range(in, inOffset, out, outOffset, count, 0);
}

// The flag of a rename that never replaces an existing target (renameat2). File systems without
// it refuse such a rename with EINVAL, which the caller reports.
inline constexpr unsigned kRenameNoReplace = RENAME_NOREPLACE;

// The flag of an open that only holds a directory to reach the files below it, without reading
// it or needing the right to.
inline constexpr int kOpenToReachBelow = O_PATH;

// ---------------------------------------------------------------------------------------------
// Memory

// The flag of an anonymous mapping that commits its pages at once, in one call rather than a
// fault per page.
inline constexpr int kMapCommitted = MAP_POPULATE;

// ---------------------------------------------------------------------------------------------
// Waiting on a word

// Sleeps while `*word` is `value`; returns at once when it is not, and may return early (a
// signal, a wake meant for an earlier change): the caller looks again either way.
inline void WaitWhileEqual(std::atomic<uint32_t>* word, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  Sys.futex(reinterpret_cast<uint32_t*>(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, value);
}

// Wakes every thread of this process that sleeps on `word`.
inline void WakeAllWaiters(std::atomic<uint32_t>* word) {
  Sys.futex(reinterpret_cast<uint32_t*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, INT_MAX);
}

// ---------------------------------------------------------------------------------------------
// Processors

// The processors a thread may run on.
using ProcessorMask = cpu_set_t;

// The processors the calling thread may run on. Returns 0, or -1 with errno.
inline int ThreadProcessors(ProcessorMask* mask) {
  return Sys.sched_getaffinity(0, sizeof *mask, mask);
}

// Lets the calling thread, and the threads it starts from now on, run on `mask` only. Returns 0,
// or -1 with errno.
inline int SetThreadProcessors(const ProcessorMask& mask) {
  return Sys.sched_setaffinity(0, sizeof mask, &mask);
}

// The processor the calling thread runs on now, or -1 with errno.
inline int CurrentProcessor() {
  return Sys.sched_getcpu();
}

// How many processors `mask` holds.
inline int ProcessorCount(const ProcessorMask& mask) {
  return CPU_COUNT(&mask);
}

// The mask of processor `cpu` alone.
inline ProcessorMask OnlyProcessor(int cpu) {
  ProcessorMask mask;
  CPU_ZERO(&mask);
  CPU_SET(cpu, &mask);
  return mask;
}
