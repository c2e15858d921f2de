// The system calls of the service layer, through one table. The service layer calls POSIX only
// through `Sys`; a test may put wrappers in front of its entries (keeping the real ones to call
// on), and so fail "the 3rd fsync" or "the open of request.idx" without root, a special file
// system or timing luck. The programs never touch the table.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>

struct SysCalls {
  // Files and directories.
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  int (*fsync)(int fd);  // of a file, or of a directory opened with O_DIRECTORY
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  int (*fstatat)(int dir, const char* path, struct stat* status, int flags);
  int (*fcntl)(int fd, int command, struct flock* lock);  // the lock commands only
  int (*flock)(int fd, int operation);
  int (*ftruncate)(int fd, off_t length);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*sync_file_range)(int fd, off_t offset, off_t count, unsigned flags);
  ssize_t (*copy_file_range)(int in, off_t* inOffset, int out, off_t* outOffset, size_t count,
                             unsigned flags);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
  int (*mkdir)(const char* path, mode_t mode);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* stream);
  int (*closedir)(DIR* stream);

  // The process.
  uid_t (*geteuid)();

  // Memory.
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);

  // Threads and processors.
  int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                        void* argument);
  int (*pthread_join)(pthread_t thread, void** result);
  int (*sched_getaffinity)(pid_t pid, size_t size, cpu_set_t* set);
  int (*sched_setaffinity)(pid_t pid, size_t size, const cpu_set_t* set);
};

// The real calls, unless a test has replaced some of them.
extern SysCalls Sys;
