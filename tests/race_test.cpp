// The two threads of zub -D and the single-instance guard under stress. Built with
// ThreadSanitizer (make tsan) the hand-off runs here in the test's own process, run after run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/format.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

// Runs zub's run in this process with `dir` as the current directory and its own semaphore
// registry; returns the exit code.
int RunInProcess(const std::string& dir, std::vector<std::string> args) {
  const std::string home = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  args.insert(args.begin(), "zub");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ResetRunState();
  const int exitCode = RunZub(static_cast<int>(args.size()), argv.data());
  std::filesystem::current_path(home);
  return exitCode;
}

TEST(Races, ThousandsOfPairsThroughTheHandOffRunAfterRun) {
  TempDir dir;
  // Runs of 2 to 5 equal names, their records in two areas; every seventh run has a member in
  // an area without files.dat, whose failed opens are logged while the writer waits.
  WriteFile(dir / "area.dat",
            AreaDatBytes({{"ONE", "a/", ""}, {"TWO", "b/", ""}, {"NONE", "c/", ""}}));
  MakeDir(dir / "a");
  MakeDir(dir / "b");
  std::vector<RecordSpec> one, two;
  std::vector<EntrySpec> index;
  uint32_t pairs = 0, entriesInRuns = 0;
  const uint32_t groups = 2000;
  for (uint32_t g = 0; g < groups; ++g) {
    const std::string name = Format("G%05u.ZIP", g);
    const uint32_t length = 2 + g % 4;
    for (uint32_t m = 0; m < length; ++m) {
      std::vector<RecordSpec>& records = m % 2 ? two : one;
      const uint16_t area = g % 7 == 0 && m == 1 ? 2 : m % 2;
      index.push_back({name, area, static_cast<uint16_t>(records.size())});
      records.push_back({name, 0x0041, DosDate::From(1 + (g + m * 5) % 28, 1 + m, 1999), m, g});
    }
    pairs += length - 1;
    entriesInRuns += length;
  }
  WriteFile(dir / "a/files.dat", FilesDatBytes(one));
  WriteFile(dir / "b/files.dat", FilesDatBytes(two));
  const std::string original = IndexBytes(index);
  ASSERT_GT(pairs, 4000u);

  std::string firstReport, firstRequest;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WriteFile(dir / "maxfiles.idx", original);
    ASSERT_EQ(RunInProcess(dir.path(), {"-D"}), 0);
    EXPECT_EQ(State.Counters.DupeCount, pairs);
    const std::string report = ReadFile(dir / "Dupe.txt");
    // The header, a heading of two lines per group, two lines per record, the closing line.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'),
              1 + 2 * groups + 2 * entriesInRuns + 1);
    const std::string request = ReadFile(dir / "request.idx");
    if (run == 0) {
      firstReport = report;
      firstRequest = request;
    }
    EXPECT_EQ(report, firstReport) << "the report must not depend on how the threads interleave";
    EXPECT_EQ(request, firstRequest);
  }
  ResetRunState();
}

// Waits up to ten seconds until `file` holds `text`.
bool WaitFor(const std::string& file, const std::string& text) {
  for (int i = 0; i < 10000; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(Races, SecondInstanceRefusedWhileFirstRunsAndAdmittedOnceItIsKilled) {
  TempDir runtime, first, second;
  const std::string base = AreaDatBytes({{"ONE", "", ""}});
  const std::string index = IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}, {"B.ZIP", 0, 2}});
  const std::string files = FilesDatBytes({{"A.ZIP"}, {"A.ZIP"}, {"B.ZIP"}});
  for (const TempDir* dir : {&first, &second}) {
    WriteFile(*dir / "area.dat", base);
    WriteFile(*dir / "maxfiles.idx", index);
    WriteFile(*dir / "files.dat", files);
  }
  // The first instance's report is a FIFO that nobody reads: its writer thread waits in the
  // open, and the run holds the guard until it is killed.
  ASSERT_EQ(mkfifo((first / "Dupe.txt").c_str(), 0600), 0);
  Child held = StartProgram(ZUB_BIN, {"-D"}, {first.path(), runtime.path()});
  ASSERT_TRUE(WaitFor(first / "zub.log", "Begin")) << "the first instance did not start";

  const std::vector<std::string> before = ListDir(second.path());
  for (int attempt = 0; attempt < 20; ++attempt) {
    ASSERT_EQ(waitpid(held.pid, nullptr, WNOHANG), 0) << "the first instance ended by itself";
    RunResult refused = RunProgram(ZUB_BIN, {"-D"}, {second.path(), runtime.path()});
    ASSERT_EQ(refused.exitCode, 1) << "attempt " << attempt;
    ASSERT_EQ(refused.out, "Error can not running twice  !");
    ASSERT_EQ(ListDir(second.path()), before);
  }

  kill(held.pid, SIGKILL);
  RunResult killed = FinishProgram(held);
  EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
  RunResult admitted = RunProgram(ZUB_BIN, {"-D"}, {second.path(), runtime.path()});
  EXPECT_EQ(admitted.exitCode, 0);
  EXPECT_NE(ReadFile(second / "zub.log").find("Ende"), std::string::npos);
}

}  // namespace
