// The stop signals: SIGTERM (the service manager, a shutdown), SIGINT (Ctrl-C) and SIGHUP (a
// closed terminal) only note that a stop was asked; the run looks at the note between its steps
// and ends cleanly. The handler runs at any moment on any thread, so it does no more than
// async-signal-safe things: a store into a lock-free atomic, and for a second signal sigaction
// and raise, called directly, since the table's entries may be a test's wrappers, which are not
// safe there.
#include <signal.h>

#include <atomic>
#include <cerrno>

#include "common/os/codes.h"
#include "common/os/os_internal.h"
#include "common/os/os_syscalls.h"
#include "common/os/signals.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler stores without a lock");

extern "C" void OnStopSignal(int signal) {
  int none = 0;
  if (StopSignal.compare_exchange_strong(none, signal)) return;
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
    catcher.sa_handler = OnStopSignal;
    sigemptyset(&catcher.sa_mask);
    // Calls that the signal meets go on (reads and writes also retry themselves on EINTR).
    catcher.sa_flags = SA_RESTART;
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
