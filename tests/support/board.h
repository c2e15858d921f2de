// A board in a fresh temporary directory of its own (area.dat, maxfiles.idx, the files.dat of its
// areas, whatever a test puts there), and the real programs run in it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/runner.h"

class Board {
 public:
  // Where the runs' own directory (their semaphore registry, their drive map) lies: beside the
  // board, so that the board's directory holds only what the test and the runs put there, or in
  // it as .run (RunProgram's default).
  enum class Runtime { kApart, kInside };

  explicit Board(const Files& files = {}, Runtime runtime = Runtime::kApart);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The board's directory, and a path in it.
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  // The runs' own directory (XDG_RUNTIME_DIR; made by the first run).
  const std::string& runtime() const { return runtime_; }
  // A directory beside the board, out of its own, that every user may reach, and a path in it:
  // for what a test keeps out of the runs' sight (the bytes a hook of a test build writes into
  // the board, a directory where such a run pauses, the target of a link). The names "run",
  // "run-<user>" and "stderr" are the board's own.
  const std::string& aside() const { return aside_.path(); }
  std::string Beside(const std::string& name) const { return aside_ / name; }

  // Writes files into the board, making their directories.
  void Put(const Files& files) const { PutFiles(path(), files); }
  void Put(const std::string& name, const std::string& bytes) const { Put({{name, bytes}}); }
  std::string Get(const std::string& name) const { return ReadFile(*this / name); }
  bool Has(const std::string& name) const { return FileExists(*this / name); }

  // The drive map folder of the runs (dosdevices in their WINEPREFIX).
  std::string DriveMap() const { return runtime_ + "/wine/dosdevices"; }
  // Drive `letter` (lower case) of the runs' drive map is the board's directory, or the
  // directory `below` in it.
  void MapDrive(char letter, const std::string& below = "") const;

  // Hands the board to `user` and `group` (only as root): everything in it and its directory,
  // which then has `mode`.
  void GiveTo(uid_t user, gid_t group, mode_t mode = 0700) const;
  // A copy of `binary` beside the board that every user may run (the build tree may lie in a
  // directory closed to others).
  std::string Reachable(const std::string& binary) const;

  // A run in the board: its directory, the runtime directory, and standard error into a file
  // beside the board. Change what a run needs and start it with RunProgram.
  RunOptions Options() const;
  // The same as `user` (only as root), with a runtime directory of that user's own.
  RunOptions OptionsAs(uid_t user) const;
  // `binary` run with Options() and the variables `environment` ("NAME=value") added.
  RunResult Run(const std::string& binary, const std::vector<std::string>& args,
                const std::vector<std::string>& environment = {}) const;
  // `binary` run with Options(), its standard error joined to its standard output.
  RunResult RunJoined(const std::string& binary, const std::vector<std::string>& args) const;
  // What the last run with Options() wrote to standard error.
  std::string Errors() const;

 private:
  TempDir dir_;
  TempDir aside_;  // the runtime directory (when apart), standard error and Beside()
  std::string runtime_;
};
