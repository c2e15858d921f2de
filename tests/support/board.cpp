// A board in a temporary directory, and runs in it.
#include "tests/support/board.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

Board::Board(const Files& files, Runtime runtime)
    : runtime_(runtime == Runtime::kApart ? aside_ / "run" : dir_ / ".run") {
  // Open to every user, so that a run as another one reaches its runtime directory and the
  // copies of the programs; what lies in it keeps its own mode.
  chmod(aside_.path().c_str(), 0755);
  Put(files);
}

void Board::MapDrive(char letter, const std::string& below) const {
  mkdir(runtime_.c_str(), 0700);  // as a run makes it
  MakeDir(DriveMap());
  const std::string drive = DriveMap() + "/" + letter + ":";
  const std::string target = below.empty() ? path() : *this / below;
  if (!FileExists(drive) && symlink(target.c_str(), drive.c_str()) != 0) ADD_FAILURE() << drive;
}

void Board::GiveTo(uid_t user, gid_t group, mode_t mode) const {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path()))
    ASSERT_EQ(lchown(entry.path().c_str(), user, group), 0) << entry.path();
  ASSERT_EQ(lchown(path().c_str(), user, group), 0);
  ASSERT_EQ(chmod(path().c_str(), mode), 0);
}

std::string Board::Reachable(const std::string& binary) const {
  const std::string copy = Beside(std::filesystem::path(binary).filename());
  std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
  if (chmod(copy.c_str(), 0755) != 0) ADD_FAILURE() << copy;
  return copy;
}

RunOptions Board::Options() const {
  RunOptions options{path(), runtime_};
  options.standardError = aside_ / "stderr";
  return options;
}

RunOptions Board::OptionsAs(uid_t user) const {
  RunOptions options = Options();
  options.runtimeDir = Beside("run-" + std::to_string(user));
  options.user = user;
  return options;
}

RunResult Board::Run(const std::string& binary, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) const {
  RunOptions options = Options();
  options.environment = environment;
  return RunProgram(binary, args, options);
}

RunResult Board::RunJoined(const std::string& binary, const std::vector<std::string>& args) const {
  RunOptions options = Options();
  options.standardError = kJoinedToOutput;
  return RunProgram(binary, args, options);
}

std::string Board::Errors() const {
  return ReadFile(aside_ / "stderr");
}
