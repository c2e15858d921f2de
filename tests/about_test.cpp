// --help, -h, -? and --version of zub and garno: answered on standard output with exit code 0,
// with the board's directory exactly as before (every entry, its bytes, size, mode and times)
// and the single-instance guard never touched; an unknown --option is refused on standard error
// with exit code 2 and likewise touches nothing. Every other command line still runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

// "<name> (filebase) <major>.<minor>.<patch>" and a console line end.
bool IsVersionLine(const std::string& out, const std::string& name) {
  std::string start = name;
  start.append(" (filebase) ");
  if (out.rfind(start, 0) != 0 || out.size() < start.size() + 2) return false;
  if (out.substr(out.size() - 2) != "\r\n") return false;
  std::string number = out.substr(start.size(), out.size() - start.size() - 2);
  int dots = 0;
  bool digitBefore = false;
  for (char c : number) {
    if (c == '.' && digitBefore) {
      ++dots;
      digitBefore = false;
    } else if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else {
      return false;
    }
  }
  return dots == 2 && digitBefore;
}

// A board's directory that a run of either program would change: zub's files, an old log, an
// old report, and one area's files.dat with a record that garno would make limit-free. The
// guard's registry would appear in the runs' runtime directory, beside it.
const Files kBoard = {
    {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}})},
    {"a0/files.dat", FilesDatBytes({{"ONE.ZIP", 0x0041}, {"ONE.ZIP", 0x0071}})},
    {"maxfiles.idx", IndexBytes({{"ONE.ZIP", 0, 0}, {"ONE.ZIP", 0, 1}})},
    {"zub.log", "# 01.01.1999 00:00:00 Ende\n"},
    {"Dupe.txt", "old report\n"},
};

TEST(About, HelpAndVersionPrintAndTouchNothing) {
  for (const char* binary : {ZUB_BIN, GARNO_BIN}) {
    std::string name = std::filesystem::path(binary).filename();
    const Board board(kBoard);
    const Files before = Snapshot(board.path(), Seen::kEntries);
    std::string help;
    for (const char* arg : {"--help", "-h", "-?", "--version"}) {
      std::string what = name + " " + arg;
      RunResult run = board.Run(binary, {arg});
      EXPECT_EQ(run.exitCode, 0) << what;
      if (std::string(arg) == "--version") {
        EXPECT_TRUE(IsVersionLine(run.out, name)) << what << ": " << run.out;
      } else if (help.empty()) {
        help = run.out;
        EXPECT_EQ(help.rfind("Usage: " + name + " ", 0), 0u) << what << ": " << help;
        EXPECT_NE(help.find("Exit codes: 0 "), std::string::npos) << what;
        EXPECT_NE(help.find("See " + name + "(1).\r\n"), std::string::npos) << what;
      } else {
        EXPECT_EQ(run.out, help) << what;
      }
      EXPECT_EQ(Snapshot(board.path(), Seen::kEntries), before) << what;
      EXPECT_TRUE(ListDir(board.runtime()).empty()) << what << ": the guard was taken";
    }
  }
}

// An answer that cannot be written out (a full device, a closed standard output) is no answer:
// the exit code says so, and still nothing is touched. garno's usage line likewise. zub's exit
// code 2 comes with the line of a failed run on standard error.
TEST(About, AnAnswerThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    int exitCode;  // on /dev/full (28, no space, is code 112) and with the output closed (6)
    int closedExitCode;
  } cases[] = {
      {ZUB_BIN, {"--help"}, 2, 2}, {ZUB_BIN, {"--version"}, 2, 2},
      {GARNO_BIN, {"-h"}, 112, 6}, {GARNO_BIN, {"--version"}, 112, 6},
      {GARNO_BIN, {}, 112, 6},
  };
  for (const Case& c : cases) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(std::string(c.binary) + " " + ::testing::PrintToString(c.args) +
                   (closed ? " >&-" : " > /dev/full"));
      const Board board(kBoard);
      const Files before = Snapshot(board.path(), Seen::kEntries);
      RunOptions options = board.Options();
      options.standardOutput = closed ? "-" : "/dev/full";
      EXPECT_EQ(RunProgram(c.binary, c.args, options).exitCode,
                closed ? c.closedExitCode : c.exitCode);
      EXPECT_EQ(Snapshot(board.path(), Seen::kEntries), before);
      if (std::string(c.binary) == ZUB_BIN) {
        EXPECT_EQ(board.Errors(), std::string("zub: Error Stdout : Konsole schreiben RC = ") +
                                      (closed ? "  6 (not open)" : "112 (disk full)") +
                                      "; 1 problem, no run log\n");
      }
    }
  }
}

// All four programs answer --version alike ("<name> (filebase) <version>"): zub and garno on
// their console (CR LF), the tools with a plain line end.
TEST(About, VersionIsTheSameForAllPrograms) {
  const Board board(kBoard);
  std::string version;
  for (const char* binary : {ZUB_BIN, GARNO_BIN, FBDUMP_BIN, FBGEN_BIN}) {
    const std::string name = std::filesystem::path(binary).filename();
    RunResult run = board.Run(binary, {"--version"});
    EXPECT_EQ(run.exitCode, 0) << name;
    std::string out = run.out;
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") != 0)
      out.insert(out.size() - 1, "\r");  // the tools' plain line end, for IsVersionLine
    EXPECT_TRUE(IsVersionLine(out, name)) << name << ": " << run.out;
    const std::string number = out.substr(out.find(") ") + 2);
    if (version.empty()) version = number;
    EXPECT_EQ(number, version) << name;
  }
}
// --help and --version answer wherever they stand, -h and -? only alone; any other --option is
// refused on standard error before anything is touched; every other argument keeps its meaning.
TEST(About, EveryCommandLineGetsItsAnswer) {
  enum Outcome { kHelp, kVersion, kRefused, kRun };
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    Outcome outcome;
    int exitCode;          // for kRun
    const char* outStart;  // for kRun
  } cases[] = {
      {ZUB_BIN, {"-D", "--help"}, kHelp},
      {ZUB_BIN, {"--dry-run", "--version"}, kVersion},
      {ZUB_BIN, {"--version", "-h", "-?"}, kVersion},
      {ZUB_BIN, {"--dry-run"}, kRefused},
      {ZUB_BIN, {"--verbose", "-D"}, kRefused},
      {ZUB_BIN, {"--D"}, kRefused},
      {ZUB_BIN, {"--HELP"}, kRefused},
      {ZUB_BIN, {"-D", "x", "--"}, kRefused},
      {GARNO_BIN, {"a0/files.dat", "--help"}, kHelp},
      {GARNO_BIN, {"--force", "a0/files.dat"}, kRefused},
      {GARNO_BIN, {"a0/files.dat", "--force"}, kRefused},
      // Not long options: -H is -h upper-cased, so an argument zub ignores; /D and x likewise.
      {ZUB_BIN, {"-H"}, kRun, 0, "Gesamtzahl der Files"},
      {ZUB_BIN, {"/D", "x"}, kRun, 0, "Gesamtzahl der Files"},
      {ZUB_BIN, {"-h", "-?"}, kRun, 0, "Gesamtzahl der Files"},
      // garno takes any other first argument as its path.
      {GARNO_BIN, {"-v"}, kRun, 87, "Error File -v ohne Punkt"},
  };
  for (const Case& c : cases) {
    const std::string name = std::filesystem::path(c.binary).filename();
    SCOPED_TRACE(name + " " + ::testing::PrintToString(c.args));
    const Board board(kBoard);
    const Files before = Snapshot(board.path(), Seen::kEntries);
    RunResult run = board.Run(c.binary, c.args);
    const std::string err = board.Errors();
    switch (c.outcome) {
      case kHelp:
      case kVersion:
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.rfind(c.outcome == kHelp ? "Usage: " : name.c_str(), 0), 0u) << run.out;
        EXPECT_EQ(err, "");
        break;
      case kRefused: {
        std::string unknown;
        for (const std::string& arg : c.args)
          if (unknown.empty() && arg.rfind("--", 0) == 0) unknown = arg;
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(err.rfind(name + ": unknown option '" + unknown + "'\nUsage: " + name, 0), 0u)
            << err;
        break;
      }
      case kRun:
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.rfind(c.outStart, 0), 0u) << run.out;
        break;
    }
    if (c.outcome != kRun) {
      EXPECT_EQ(Snapshot(board.path(), Seen::kEntries), before);
      EXPECT_TRUE(ListDir(board.runtime()).empty()) << "the guard was taken";
    }
  }
  // zub's refusal says where to look instead.
  const Board board(kBoard);
  board.Run(ZUB_BIN, {"--dry-run"});
  EXPECT_NE(board.Errors().find("fbdump --check"), std::string::npos);
}

}  // namespace
