// The kinds of fault that the fault-injecting builds of zub and garno (zub_faults, garno_faults)
// count and can fail: one per system call of the service layer's table, in the order and with
// the names of its list (common/os_syscalls.h), which also says how each one fails.
//
// The environment of such a build: FB_FAULT="<kind> <n>" fails the n-th call of that kind (none
// when unset; "<kind> <n>,<kind> <n>" fails each of them; "<kind> <n> <errno>" with that errno
// instead of the list's); FB_FAULT_REPORT names a file that
// receives at exit one line "count <kind> <calls>" per kind and, for each fault that was met, in
// the order met, "failed <kind> <written> <path>": whether the file had been written through that
// descriptor before, and the path the call concerned ("console" for the console's write).
// Without either variable the build runs with the real calls.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/os/os_syscalls.h"

using FaultKind = SysCall;
inline constexpr size_t kFaultKinds = kSysCalls;

inline constexpr std::string_view FaultKindName(size_t kind) {
  return kSysCallNames[kind];
}

// Whether the test builds ever fail calls of this kind.
inline constexpr bool kFailable[] = {
#define FB_FAILABLE(name, Result, parameters, arguments, function, failed, error) (error) != 0,
    FB_SYSCALLS(FB_FAILABLE)
#undef FB_FAILABLE
};
