// The table of the real system calls, made from the list in os_syscalls.h. It is filled before
// any code runs (constant initialization), so a test's static constructor may already replace
// entries.
#include "common/os/os_syscalls.h"

#include <linux/futex.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The C library has no wrapper for the futex.
long RealFutex(uint32_t* word, int operation, uint32_t value) {
  return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

int RealPrctl(int option, unsigned long value) {
  return prctl(option, value, 0UL, 0UL, 0UL);
}

// Nor for the raw capability calls (only a library of its own wraps them).
int RealCapget(cap_user_header_t header, cap_user_data_t data) {
  return static_cast<int>(syscall(SYS_capget, header, data));
}

int RealCapset(cap_user_header_t header, cap_user_data_t data) {
  return static_cast<int>(syscall(SYS_capset, header, data));
}

}  // namespace

// Each real entry calls its function with the arguments as they come: open(), openat() and
// fcntl() take their last argument only through their variable arguments.
constinit SysCalls Sys = {
#define FB_SYSCALL_REAL(name, Result, parameters, arguments, real, ...) \
  .name = [] parameters -> Result { return real arguments; },
    FB_SYSCALLS(FB_SYSCALL_REAL)
#undef FB_SYSCALL_REAL
};
