// Runs a real binary of the project in a directory of the test's own, with a semaphore registry
// of its own (so that tests running in parallel never meet at a single-instance guard).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct RunOptions {
  std::string dir;          // working directory of the run
  std::string runtimeDir;   // XDG_RUNTIME_DIR and HOME of the run; empty: <dir>/.run, made when
                            // missing
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1 for none
  long openFiles = -1;      // RLIMIT_NOFILE, soft and hard, -1 for the test's own
  std::vector<std::string> environment;  // "NAME=value" added to the run's environment
  unsigned closedStreams = 0;  // bit n: descriptor n (0, 1, 2) is closed when the run starts
  long user = -1;              // run as this user and group id (and take the run's directories
                               // along to them); -1: as the test
  std::string winePrefix;      // WINEPREFIX of the run (its drive map folder is dosdevices in it);
                           // empty: <runtimeDir>/wine, which maps no drive unless a test makes it
  std::string standardOutput;  // empty: a pipe that the runner reads; "-": closed; else the
                               // file of that path, opened for writing
  std::string standardError;   // empty: the test's own; kJoinedToOutput: where standard output
                               // goes; else a file of that path, created or emptied, that
                               // receives it
};

// RunOptions::standardError for a standard error that goes where standard output goes.
inline const std::string kJoinedToOutput = "&1";

// For the fault-injecting builds: the run's first lease is refused (as for another user's file),
// so that it goes the way of a run without leases.
inline const std::string kNoLease = "FB_FAULT=lease 1";

struct RunResult {
  int exitCode = -1;  // the exit code, or 128 + signal when killed
  std::string out;    // everything the program wrote to standard output (through the pipe)
};

struct Child {
  pid_t pid = -1;
  int outFd = -1;  // read end of the child's standard output; -1 when it is no pipe
};

// Waits for child `pid`; returns its exit code, or 128 + the signal that ended it (-1 when it
// cannot be waited for).
int Reap(pid_t pid);

// Starts `binary` with `args` (argument 0 is the binary itself).
Child StartProgram(const std::string& binary, const std::vector<std::string>& args,
                   const RunOptions& options);

// Reads the child's output to its end and waits for it.
RunResult FinishProgram(Child child);

// Like RunProgram, with a watchdog: a run that has not ended after `seconds` is killed, and its
// exit code is then 128 + SIGKILL. For runs that would hang on a fault.
RunResult RunProgramWithin(const std::string& binary, const std::vector<std::string>& args,
                           const RunOptions& options, int seconds);

RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
                     const RunOptions& options);
