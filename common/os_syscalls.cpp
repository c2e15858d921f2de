// The table of the real system calls. It is filled before any code runs (constant
// initialization), so a test's static constructor may already replace entries.
#include "common/os_syscalls.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

constinit SysCalls Sys = {
    // open() and openat() take the mode only through their variable arguments.
    .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    .openat = [](int dir, const char* path, int flags,
                 mode_t mode) { return ::openat(dir, path, flags, mode); },
    .close = ::close,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .fsync = ::fsync,
    .fstat = ::fstat,
    .stat = ::stat,
    .lstat = ::lstat,
    .readlink = ::readlink,
    .fstatat = ::fstatat,
    .fcntl = [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); },
    .flock = ::flock,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .sync_file_range = [](int fd, off_t offset, off_t count,
                          unsigned flags) { return ::sync_file_range(fd, offset, count, flags); },
    .copy_file_range = ::copy_file_range,
    .unlink = ::unlink,
    .unlinkat = ::unlinkat,
    .rename = ::rename,
    .renameat2 = ::renameat2,
    .mkdir = ::mkdir,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .geteuid = ::geteuid,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .pthread_create = ::pthread_create,
    .pthread_join = ::pthread_join,
    .sched_getaffinity = ::sched_getaffinity,
    .sched_setaffinity = ::sched_setaffinity,
};
