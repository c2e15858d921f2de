// A board in a temporary directory, and runs in it.
#include "tests/support/board.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

Board::Board(const Files& files, Runtime runtime)
    : runtime_(runtime == Runtime::kApart ? aside_ / "run" : dir_ / ".run") {
  Put(files);
}

void Board::MapDrive(char letter) const {
  mkdir(runtime_.c_str(), 0700);  // as a run makes it
  const std::string devices = runtime_ + "/wine/dosdevices";
  MakeDir(devices);
  const std::string drive = devices + "/" + letter + ":";
  if (!FileExists(drive) && symlink(path().c_str(), drive.c_str()) != 0) ADD_FAILURE() << drive;
}

RunOptions Board::Options() const {
  RunOptions options{path(), runtime_};
  options.standardError = aside_ / "stderr";
  return options;
}

RunResult Board::Run(const std::string& binary, const std::vector<std::string>& args) const {
  return RunProgram(binary, args, Options());
}

std::string Board::Errors() const {
  return ReadFile(aside_ / "stderr");
}
