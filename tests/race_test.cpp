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

#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"
#include "zub/run.h"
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
  // Runs of 2 to 5 equal names, their records in two areas; every seventh run has a member in
  // an area without files.dat, whose failed opens are logged while the writer waits. Each run
  // is listed in the report with the records as read (a record that cannot be read shows its
  // entry's name and zeros), and leaves in request.idx its member of the latest date.
  const std::vector<AreaSpec> areas = {{"ONE", "a/", ""}, {"TWO", "b/", ""}, {"NONE", "c/", ""}};
  std::vector<RecordSpec> one, two;
  std::vector<EntrySpec> index, newest;
  std::vector<std::vector<ReportedFile>> reported;
  uint32_t pairs = 0;
  for (uint32_t g = 0; g < 2000; ++g) {
    const std::string name = Format("G%05u.ZIP", g);
    const uint32_t length = 2 + g % 4;
    reported.emplace_back();
    DosDate latest;
    for (uint32_t m = 0; m < length; ++m) {
      std::vector<RecordSpec>& records = m % 2 ? two : one;
      const uint16_t area = g % 7 == 0 && m == 1 ? 2 : m % 2;
      index.push_back({name, area, static_cast<uint16_t>(records.size())});
      records.push_back({name, 0x0041, DosDate::From(1 + (g + m * 5) % 28, 1 + m, 1999), m, g});
      const RecordSpec asRead = area == 2 ? RecordSpec{name} : records.back();
      reported.back().push_back({asRead, areas[area]});
      // Of equal dates the later entry stays.
      if (m == 0) newest.push_back(index.back());
      if (m == 0 || asRead.date >= latest) {
        newest.back() = index.back();
        latest = asRead.date;
      }
    }
    pairs += length - 1;
  }
  const Board board({{"area.dat", AreaDatBytes(areas)},
                     {"a/files.dat", FilesDatBytes(one)},
                     {"b/files.dat", FilesDatBytes(two)}});
  const std::string original = IndexBytes(index);
  const std::string expectedReport = ExpectedReport(reported);
  ASSERT_GT(pairs, 4000u);

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    board.Put("maxfiles.idx", original);
    ASSERT_EQ(RunInProcess(board.path(), {"-D"}), 0);
    EXPECT_EQ(State.Counters.DupeCount, pairs);
    EXPECT_EQ(board.Get("Dupe.txt"), expectedReport);
    EXPECT_EQ(board.Get("request.idx"), IndexBytes(newest));
  }
  ResetRunState();
}

// Waits up to ten seconds until `file` exists.
bool WaitFor(const std::string& file) {
  for (int i = 0; i < 10000; ++i) {
    if (FileExists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A board whose run has something to write.
const Files kBase = {
    {"area.dat", AreaDatBytes({{"ONE", "", ""}})},
    {"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}, {"B.ZIP", 0, 2}})},
    {"files.dat", FilesDatBytes({{"A.ZIP"}, {"A.ZIP"}, {"B.ZIP"}})},
};

// Starts the test build of zub -D in `board`; it stops once maxfiles.old is written, right
// before it is renamed into place, and waits there, holding its guard and the board, until
// `gate`/go exists.
Child StartHeld(const Board& board, const std::string& gate) {
  RunOptions options = board.Options();
  options.environment = {"FB_HOOK_AT=maxfiles.old", "FB_HOOK_CALL=rename", "FB_HOOK_PAUSE=" + gate};
  return StartProgram(ZUB_FAULTS_BIN, {"-D"}, options);
}

// One run holds the guard while another one, in another board with the same runtime
// directory, or in the same board with another runtime directory (a sysop's shell beside the
// nightly unit), is turned away without touching anything; once the first is gone, the next run
// is admitted.
TEST(Races, SecondInstanceRefusedWhileFirstRunsAndAdmittedOnceItIsKilled) {
  struct Case {
    const char* what;
    bool sameBoard;
    bool sameRuntime;
  } cases[] = {
      {"another board, the same runtime directory", false, true},
      {"the same board, another runtime directory", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board first(kBase), second(kBase);
    const std::string gate = first.Beside("gate");
    MakeDir(gate);
    Child held = StartHeld(first, gate);
    ASSERT_TRUE(WaitFor(gate + "/reached")) << "the first instance did not start";

    // The second run: in the first one's board or in another, with the first one's runtime
    // directory or with another.
    const Board& board = c.sameBoard ? first : second;
    RunOptions options = board.Options();
    options.runtimeDir = (c.sameRuntime ? first : second).runtime();
    std::vector<std::string> before = ListDir(board.path());
    std::vector<std::string> contents;
    for (const std::string& name : before) contents.push_back(board.Get(name));
    RunResult refused = RunProgram(ZUB_BIN, {"-D"}, options);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "Error can not running twice  !");
    EXPECT_EQ(ListDir(board.path()), before);
    for (size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(board.Get(before[i]), contents[i]) << before[i];
    ASSERT_EQ(waitpid(held.pid, nullptr, WNOHANG), 0) << "the first instance ended by itself";

    kill(held.pid, SIGKILL);
    RunResult killed = FinishProgram(held);
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
    RunResult admitted = RunProgram(ZUB_BIN, {"-D"}, options);
    EXPECT_EQ(admitted.exitCode, 0);
    EXPECT_NE(board.Get("zub.log").find("Ende"), std::string::npos);
  }
}

}  // namespace
