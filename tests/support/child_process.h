// Forked children for the tests of the service layer: one that takes something (an open file, a
// semaphore name) and holds it until it is killed, and one that runs a call and exits with its
// return code. Fork only while the test has no other threads.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "common/os/os.h"
#include "tests/support/runner.h"

namespace child_process {

inline pid_t Fork() {
  std::fflush(nullptr);  // nothing buffered in this process may come out of the child twice
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

}  // namespace child_process

// A child process that runs `take` (which opens a file or creates a semaphore), reports its
// return code, and keeps whatever it took until the holder kills it with SIGKILL.
class Holder {
 public:
  explicit Holder(const std::function<ReturnCode()>& take) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = child_process::Fork();
    if (pid_ == 0) {
      close(fds[0]);
      const uint16_t rc = take();  // the code: its cause stays in the child
      if (write(fds[1], &rc, sizeof rc) != sizeof rc) _exit(1);
      for (;;) pause();
    }
    close(fds[1]);
    ssize_t got;
    uint16_t rc = 0;
    while ((got = read(fds[0], &rc, sizeof rc)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    rc_ = got == sizeof rc ? rc : 0xFFFF;
  }
  ~Holder() { Kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // What `take` returned in the child.
  ReturnCode result() const { return rc_; }

  // Kills the child with SIGKILL and waits until it is gone.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  ReturnCode rc_ = 0xFFFF;
};

// Runs `call` in a child process and returns the child's exit code: what `call` returned, or
// 128 + the signal that ended the child.
inline int RunInChild(const std::function<int()>& call) {
  pid_t pid = child_process::Fork();
  if (pid == 0) _exit(call());
  return Reap(pid);
}
