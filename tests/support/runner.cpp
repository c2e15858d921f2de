// Starting the project's binaries for end-to-end tests.
#include "tests/support/runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Runs a binary in a forked child and collects its output and exit code. StartProgram returns the
// pid and the pipe's read end (-1 when output goes elsewhere); FinishProgram drains and closes
// that end, then reaps, so a Child is finished once. Tests that act during a run call the two
// separately. A setup step that fails in the child and is checked gives 126, a failed exec 127,
// and death by signal 128 plus its number.
int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Child StartProgram(const std::string& binary, const std::vector<std::string>& args,
                   const RunOptions& options) {
  std::string runtimeDir = options.runtimeDir.empty() ? options.dir + "/.run" : options.runtimeDir;
  mkdir(runtimeDir.c_str(), 0700);
  // A temporary directory of the run's own beside its runtime directory (not in the run's own
  // directory), open to all as /tmp is: a run of root's that becomes the board's owner keeps
  // its guard there, and runs of parallel tests do not meet.
  const bool inside = runtimeDir.rfind(options.dir + "/", 0) == 0;
  const std::string tmp = inside ? std::string() : runtimeDir + "-tmp";
  if (!inside) {
    mkdir(tmp.c_str(), 0700);
    chmod(tmp.c_str(), 01777);
  }
  if (options.user >= 0) {
    const auto id = static_cast<uid_t>(options.user);
    if (chown(runtimeDir.c_str(), id, id) != 0) throw std::runtime_error("chown failed");
  }
  const bool piped = options.standardOutput.empty();
  int pipeFds[2] = {-1, -1};
  if (piped && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (piped) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
    } else if (options.standardOutput == "-") {
      close(STDOUT_FILENO);
    } else {
      int fd = open(options.standardOutput.c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
      if (fd != STDOUT_FILENO) close(fd);
    }
    if (options.standardError == kJoinedToOutput) {
      if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(126);
    } else if (!options.standardError.empty()) {
      int fd = open(options.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    }
    for (int fd = 0; fd <= 2; ++fd)
      if (options.closedStreams & (1u << fd)) close(fd);
    if (options.user >= 0) {
      const auto id = static_cast<uid_t>(options.user);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
    }
    if (chdir(options.dir.c_str()) != 0) _exit(126);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    // Never the home of the user who runs the tests: a run that passes its runtime directory over
    // keeps its guard in the home.
    setenv("HOME", runtimeDir.c_str(), 1);
    if (!inside) setenv("TMPDIR", tmp.c_str(), 1);
    for (const std::string& variable : options.environment) putenv(strdup(variable.c_str()));
    // Never the drive map of the user who runs the tests.
    setenv("WINEPREFIX",
           options.winePrefix.empty() ? (runtimeDir + "/wine").c_str() : options.winePrefix.c_str(),
           1);
    if (options.fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                             static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.openFiles >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.openFiles),
                             static_cast<rlim_t>(options.openFiles)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  if (piped) close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

RunResult FinishProgram(Child child) {
  RunResult result;
  char buffer[4096];
  // Drained before reaping: a child blocked on a full pipe would never exit.
  while (child.outFd >= 0) {
    ssize_t got = read(child.outFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.out.append(buffer, static_cast<size_t>(got));
  }
  if (child.outFd >= 0) close(child.outFd);
  result.exitCode = Reap(child.pid);
  return result;
}

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return FinishProgram(StartProgram(binary, args, options));
}

RunResult RunProgramWithin(const std::string& binary, const std::vector<std::string>& args,
                           const RunOptions& options, int seconds) {
  Child child = StartProgram(binary, args, options);
  // Waits for the end without reaping the child (WNOWAIT), so that FinishProgram reads its output
  // and reaps it as for any run. The output is read only then: what runs here prints little.
  for (int waited = 0; waited < seconds * 100; ++waited) {
    // Zeroed because waitid also returns 0 when the child is still running; si_pid then stays 0.
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == child.pid)
      return FinishProgram(child);
    usleep(10000);
  }
  // A run killed here gives 137 (128 + 9).
  kill(child.pid, SIGKILL);
  return FinishProgram(child);
}
