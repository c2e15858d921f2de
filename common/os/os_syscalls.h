// The system calls of the service layer, through one table. The service layer calls POSIX only
// through `Sys`; a test may put wrappers in front of its entries (keeping the real ones to call
// on), and so fail "the 3rd fsync" or "the open of a named file", or cut the power at any call,
// without root, a special file system or timing luck. The programs never touch the table.
//
// FB_SYSCALLS is the one list of the calls. Each line gives, in this order:
//   name        the entry of `Sys`, the call's number in SysCall and its name in kSysCallNames
//   Result      what the call returns
//   parameters  its parameter list, in parentheses
//   arguments   the same names as an argument list, in parentheses
//   real        what the real entry calls with those arguments
//   failed      what the call returns when it fails
//   error       the errno that a test fails it with; 0 for a call that a test never fails (it
//               cannot fail, or its failure looks like one of its ordinary answers)
// A new call is one line here; the table, its real entries and the test builds follow from it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iterator>

// clang-format off
#define FB_SYSCALLS(X)                                                                             \
  /* Files and directories. */                                                                     \
  X(open, int, (const char* path, int flags, mode_t mode), (path, flags, mode),                    \
    ::open, -1, EMFILE)                                                                            \
  X(openat, int, (int dir, const char* path, int flags, mode_t mode), (dir, path, flags, mode),    \
    ::openat, -1, EMFILE)                                                                          \
  X(close, int, (int fd), (fd), ::close, -1, EIO)                                                  \
  X(pread, ssize_t, (int fd, void* buffer, size_t count, off_t offset),                            \
    (fd, buffer, count, offset), ::pread, -1, EIO)                                                 \
  X(pwrite, ssize_t, (int fd, const void* buffer, size_t count, off_t offset),                     \
    (fd, buffer, count, offset), ::pwrite, -1, ENOSPC)                                             \
  X(fsync, int, (int fd), (fd), ::fsync, -1, EIO)              /* a file's data */                 \
  X(fsyncdir, int, (int dir), (dir), ::fsync, -1, EIO)         /* a directory opened to sync it */ \
  X(fstat, int, (int fd, struct stat* status), (fd, status), ::fstat, -1, EIO)                     \
  X(fstatat, int, (int dir, const char* path, struct stat* status, int flags),                     \
    (dir, path, status, flags), ::fstatat, -1, EIO)                                                \
  X(readlinkat, ssize_t, (int dir, const char* path, char* buffer, size_t size),                   \
    (dir, path, buffer, size), ::readlinkat, -1, EIO)                                              \
  X(getcwd, char*, (char* buffer, size_t size), (buffer, size), ::getcwd, nullptr, EACCES)         \
  /* SEEK_DATA and SEEK_HOLE only: where a file's data and holes lie. */                           \
  X(lseek, off_t, (int fd, off_t offset, int whence), (fd, offset, whence), ::lseek, -1, EIO)      \
  /* The lock commands only. */                                                                    \
  X(fcntl, int, (int fd, int command, struct flock* lock), (fd, command, lock), ::fcntl, -1,       \
    ENOLCK)                                                                                        \
  X(flock, int, (int fd, int operation), (fd, operation), ::flock, -1, ENOLCK)                     \
  /* The lease commands (F_SETLEASE, F_GETLEASE); a test refuses a lease as another user's */      \
  /* file would (EACCES), or with the errno it names. */                                           \
  X(lease, int, (int fd, int command, int argument), (fd, command, argument), ::fcntl, -1, EACCES) \
  X(ftruncate, int, (int fd, off_t length), (fd, length), ::ftruncate, -1, EIO)                    \
  X(fchmod, int, (int fd, mode_t mode), (fd, mode), ::fchmod, -1, EPERM)                           \
  X(fchown, int, (int fd, uid_t owner, gid_t group), (fd, owner, group), ::fchown, -1, EPERM)      \
  X(sync_file_range, int, (int fd, off_t offset, off_t count, unsigned flags),                     \
    (fd, offset, count, flags), ::sync_file_range, -1, EIO)                                        \
  X(copy_file_range, ssize_t,                                                                      \
    (int in, off_t* inOffset, int out, off_t* outOffset, size_t count, unsigned flags),            \
    (in, inOffset, out, outOffset, count, flags), ::copy_file_range, -1, ENOSPC)                   \
  X(unlinkat, int, (int dir, const char* path, int flags), (dir, path, flags), ::unlinkat, -1,     \
    EIO)                                                                                           \
  /* flags 0 replaces the target; RENAME_NOREPLACE never does. */                                  \
  X(renameat2, int, (int fromDir, const char* from, int toDir, const char* to, unsigned flags),    \
    (fromDir, from, toDir, to, flags), ::renameat2, -1, EIO)                                       \
  X(mkdirat, int, (int dir, const char* path, mode_t mode), (dir, path, mode), ::mkdirat, -1, EIO) \
  X(fdopendir, DIR*, (int fd), (fd), ::fdopendir, nullptr, ENOMEM)                                 \
  X(readdir, struct dirent*, (DIR* stream), (stream), ::readdir, nullptr, EIO)                     \
  X(closedir, int, (DIR* stream), (stream), ::closedir, -1, EIO)                                   \
  /* The console (standard output). */                                                             \
  X(write, ssize_t, (int fd, const void* buffer, size_t count), (fd, buffer, count), ::write, -1,  \
    EIO)                                                                                           \
  X(isatty, int, (int fd), (fd), ::isatty, 0, 0)                                                   \
  /* Memory. */                                                                                    \
  X(mmap, void*, (void* address, size_t length, int protection, int flags, int fd, off_t offset),  \
    (address, length, protection, flags, fd, offset), ::mmap, MAP_FAILED, ENOMEM)                  \
  X(munmap, int, (void* address, size_t length), (address, length), ::munmap, -1, EINVAL)          \
  /* Clock. */                                                                                     \
  X(clock_gettime, int, (clockid_t clock, struct timespec* now), (clock, now), ::clock_gettime,    \
    -1, EINVAL)                                                                                    \
  X(localtime_r, struct tm*, (const time_t* time, struct tm* local), (time, local),                \
    ::localtime_r, nullptr, EOVERFLOW)                                                             \
  X(nanosleep, int, (const struct timespec* wait, struct timespec* rest), (wait, rest),           \
    ::nanosleep, -1, 0)                                                                            \
  /* Users, randomness, threads and processors. The futex is the private futex of one 32-bit */    \
  /* word, waited on (FUTEX_WAIT) or woken (FUTEX_WAKE) without a time limit. */                   \
  X(geteuid, uid_t, (), (), ::geteuid, 0, 0)                                                       \
  X(getrlimit, int, (int resource, struct rlimit* limit), (resource, limit), ::getrlimit, -1,      \
    EINVAL)                                                                                        \
  /* A limit that is not raised is one the run keeps within, as a hard limit (never failed). */    \
  X(setrlimit, int, (int resource, const struct rlimit* limit), (resource, limit), ::setrlimit,    \
    -1, 0)                                                                                         \
  /* A run of root taking the identity of a board's owner: his entry and groups, the change of */  \
  /* ids (real, effective and saved at once), and the capabilities kept across it (the raw */      \
  /* calls; prctl only with PR_SET_KEEPCAPS). */                                                   \
  X(getpwuid_r, int,                                                                               \
    (uid_t user, struct passwd* entry, char* buffer, size_t size, struct passwd** found),          \
    (user, entry, buffer, size, found), ::getpwuid_r, EIO, 0)                                      \
  X(getgrouplist, int, (const char* user, gid_t group, gid_t* groups, int* count),                 \
    (user, group, groups, count), ::getgrouplist, -1, 0)                                           \
  X(setgroups, int, (size_t count, const gid_t* groups), (count, groups), ::setgroups, -1, EPERM)  \
  X(setresgid, int, (gid_t real, gid_t effective, gid_t saved), (real, effective, saved),          \
    ::setresgid, -1, EPERM)                                                                        \
  X(setresuid, int, (uid_t real, uid_t effective, uid_t saved), (real, effective, saved),          \
    ::setresuid, -1, EAGAIN)                                                                       \
  X(prctl, int, (int option, unsigned long value), (option, value), RealPrctl, -1, EINVAL)         \
  X(capget, int, (cap_user_header_t header, cap_user_data_t data), (header, data), RealCapget, -1, \
    EPERM)                                                                                         \
  X(capset, int, (cap_user_header_t header, cap_user_data_t data), (header, data), RealCapset, -1, \
    EPERM)                                                                                         \
  X(getrandom, ssize_t, (void* buffer, size_t count, unsigned flags), (buffer, count, flags),      \
    ::getrandom, -1, ENOSYS)                                                                       \
  X(futex, long, (uint32_t* word, int operation, uint32_t value), (word, operation, value),        \
    RealFutex, -1, 0)                                                                              \
  X(pthread_create, int,                                                                           \
    (pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*), void* argument),  \
    (thread, attributes, entry, argument), ::pthread_create, EAGAIN, EAGAIN)                       \
  X(pthread_join, int, (pthread_t thread, void** result), (thread, result), ::pthread_join,        \
    ESRCH, 0)                                                                                      \
  X(sched_getaffinity, int, (pid_t pid, size_t size, cpu_set_t* set), (pid, size, set),            \
    ::sched_getaffinity, -1, EINVAL)                                                               \
  X(sched_setaffinity, int, (pid_t pid, size_t size, const cpu_set_t* set), (pid, size, set),      \
    ::sched_setaffinity, -1, EINVAL)                                                               \
  X(sched_getcpu, int, (), (), ::sched_getcpu, -1, ENOSYS)                                      \
  /* Signals: the handlers of a stop and of a lease's break. */                                    \
  X(sigaction, int, (int signal, const struct sigaction* action, struct sigaction* previous),      \
    (signal, action, previous), ::sigaction, -1, 0)
// clang-format on

// The calls by number, in the order of the list.
enum class SysCall : unsigned {
#define FB_SYSCALL_NUMBER(name, ...) name,
  FB_SYSCALLS(FB_SYSCALL_NUMBER)
#undef FB_SYSCALL_NUMBER
};

// The names of the calls, by number.
inline constexpr const char* kSysCallNames[] = {
#define FB_SYSCALL_NAME(name, ...) #name,
    FB_SYSCALLS(FB_SYSCALL_NAME)
#undef FB_SYSCALL_NAME
};
inline constexpr size_t kSysCalls = std::size(kSysCallNames);

struct SysCalls {
#define FB_SYSCALL_ENTRY(name, Result, parameters, ...) Result(*name) parameters;
  FB_SYSCALLS(FB_SYSCALL_ENTRY)
#undef FB_SYSCALL_ENTRY
};

// The real calls, unless a test has replaced some of them.
extern SysCalls Sys;
