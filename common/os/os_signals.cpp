// The stop signals: SIGTERM (the service manager, a shutdown), SIGINT (Ctrl-C) and SIGHUP (a
// closed terminal) only note that a stop was asked; the run looks at the note between its steps
// and ends cleanly. The handler runs at any moment on any thread, so it does no more than
// async-signal-safe things: stores into lock-free atomics, clock_gettime, and for a second
// signal sigaction and raise, called directly, since the table's entries may be a test's
// wrappers, which are not safe there.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "common/os/codes.h"
#include "common/os/os_internal.h"
#include "common/os/os_syscalls.h"
#include "common/os/signals.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A sender that signals both the process and its process group (timeout(1) does) delivers one
// stop twice within microseconds: the same signal from the same sender this soon after the
// first is that stop again, not a second one.
constexpr long long kSameStopNanoseconds = 100'000'000;

std::atomic<int> StopSignal{0};
std::atomic<pid_t> StopSender{0};
std::atomic<long long> StopTime{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<long long>::is_always_lock_free,
              "the handler stores without a lock");

// MonotonicNanoseconds, with clock_gettime called directly as the handler must.
long long HandlerNanoseconds() {
  struct timespec now = {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

extern "C" void OnStopSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;  // the code of the call the signal met stays as it was
  const long long now = HandlerNanoseconds();
  // The first stop's sender and time stand before its note does, also for a handler that runs
  // at once on another thread.
  if (StopSignal.load() == 0) {
    StopSender.store(info->si_pid);
    StopTime.store(now);
  }
  int first = 0;
  const bool noted = StopSignal.compare_exchange_strong(first, signal);
  if (noted || (first == signal && info->si_pid == StopSender.load() &&
                now - StopTime.load() < kSameStopNanoseconds)) {
    errno = saved;
    return;
  }
  // A second stop: the default action, now. The signal is blocked while its handler runs, so
  // the raise takes effect as the handler returns.
  struct sigaction fallBack = {};
  fallBack.sa_handler = SIG_DFL;
  sigemptyset(&fallBack.sa_mask);
  ::sigaction(signal, &fallBack, nullptr);
  ::raise(signal);
}

}  // namespace

ReturnCode DosCatchStopSignals() {
  for (int signal : kStopSignals) {
    struct sigaction previous = {};
    if (Sys.sigaction(signal, nullptr, &previous) != 0) return ErrnoToCode(errno);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction catcher = {};
    catcher.sa_sigaction = OnStopSignal;
    sigemptyset(&catcher.sa_mask);
    // Calls that the signal meets go on (reads and writes also retry themselves on EINTR).
    catcher.sa_flags = SA_RESTART | SA_SIGINFO;
    if (Sys.sigaction(signal, &catcher, nullptr) != 0) return ErrnoToCode(errno);
  }
  return kNoError;
}

int DosStopSignal() {
  return StopSignal.load(std::memory_order_relaxed);
}

const char* DosSignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}
