// A board in a fresh temporary directory of its own (area.dat, maxfiles.idx, the files.dat of its
// areas, whatever a test puts there), and the real programs run in it.
#pragma once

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

  // Writes files into the board, making their directories.
  void Put(const Files& files) const { PutFiles(path(), files); }
  void Put(const std::string& name, const std::string& bytes) const { Put({{name, bytes}}); }
  std::string Get(const std::string& name) const { return ReadFile(*this / name); }
  bool Has(const std::string& name) const { return FileExists(*this / name); }

  // Drive `letter` (lower case) of the runs' drive map is the board's directory.
  void MapDrive(char letter) const;

  // A run in the board: its directory, the runtime directory, and standard error into a file
  // beside the board. Change what a run needs and start it with RunProgram.
  RunOptions Options() const;
  // `binary` run with Options().
  RunResult Run(const std::string& binary, const std::vector<std::string>& args) const;
  // What the last run with Options() wrote to standard error.
  std::string Errors() const;

 private:
  TempDir dir_;
  TempDir aside_;  // the runtime directory (when apart) and standard error
  std::string runtime_;
};
