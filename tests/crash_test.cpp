// Crash safety: zub and garno killed with SIGKILL at seeded random moments of their runs. After
// every kill maxfiles.idx holds either the index as it was or the whole new index (and then
// maxfiles.old the old one), and garno's input holds either the old or the whole converted
// content. FB_CRASH_KILLS sets the number of kills per program (default 24), FB_CRASH_SEED the
// seed (default 1); a failure names the seed and the kill's delay.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

unsigned long EnvNumber(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

struct Outcome {
  RunResult result;
  double seconds = 0;  // from the start to the end of the process
};

// Runs `binary` in `board`; when `killAfter` is given, kills it with SIGKILL that many seconds
// after its start. The output is drained on a thread of its own meanwhile, so that a program
// that prints much never waits on a full pipe; the child is reaped only after the kill, so its
// pid cannot belong to another process when the signal is sent.
Outcome RunAndKill(const std::string& binary, const std::vector<std::string>& args,
                   const Board& board, double killAfter = -1) {
  const auto start = std::chrono::steady_clock::now();
  Child child = StartProgram(binary, args, board.Options());
  Outcome outcome;
  std::thread reader([&] {
    char buffer[1 << 16];
    for (;;) {
      ssize_t got = read(child.outFd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      outcome.result.out.append(buffer, static_cast<size_t>(got));
    }
  });
  if (killAfter >= 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
    kill(child.pid, SIGKILL);
  }
  reader.join();
  close(child.outFd);
  outcome.result.exitCode = Reap(child.pid);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

// What the kills left: the old state or the whole new one.
struct KillTally {
  unsigned long kills = 0;
  int oldSeen = 0, newSeen = 0;
};

// Kills `binary` FB_CRASH_KILLS times at seeded random moments of a run that takes up to
// `runSeconds`. Before each run `prepare(k)` puts the input back and gives the arguments; after
// each kill `leftOld()` tells whether the old state is there (true) or the whole new one
// (false), and fails the test when it is neither.
KillTally KillAtRandomMoments(const std::string& binary, const Board& board, double runSeconds,
                              const std::function<std::vector<std::string>(unsigned long)>& prepare,
                              const std::function<bool()>& leftOld) {
  KillTally tally;
  tally.kills = EnvNumber("FB_CRASH_KILLS", 24);
  const unsigned long seed = EnvNumber("FB_CRASH_SEED", 1);
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> moment(0, 1.1 * runSeconds);
  for (unsigned long k = 0; k < tally.kills; ++k) {
    const std::vector<std::string> args = prepare(k);
    const double delay = moment(random);
    Outcome killed = RunAndKill(binary, args, board, delay);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(k) + " after " +
                 std::to_string(delay) + " s, exit code " + std::to_string(killed.result.exitCode));
    EXPECT_TRUE(killed.result.exitCode == 0 || killed.result.exitCode == 128 + SIGKILL);
    if (leftOld())
      ++tally.oldSeen;
    else
      ++tally.newSeen;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%lu kills: %d left the old state, %d the new one\n", tally.kills, tally.oldSeen,
              tally.newSeen);
  if (tally.kills >= 10) {
    EXPECT_GT(tally.oldSeen, 0) << "no kill landed before the file was replaced";
  }
  return tally;
}

TEST(CrashSafety, ZubKilledAtRandomMomentsLeavesOldOrWholeNewIndex) {
  const Board board;
  // About a hundred thousand entries: a few thousand tested ones, hundreds of them faulty, and
  // thousands of duplicate pairs, so that the rebuild and the scan both take a while.
  RunResult made =
      board.Run(FBGEN_BIN, {".", "--quiet", "--seed", "5", "--areas", "40", "--entries", "100000",
                            "--no-dot", "4", "--nofile", "25", "--dupes", "6", "--missing", "5"});
  ASSERT_EQ(made.exitCode, 0);
  const std::string original = board.Get("maxfiles.idx");
  ASSERT_EQ(original.size(), 1600000u);

  // A whole run gives the new index that a kill may leave, and the length of a run.
  Outcome whole = RunAndKill(ZUB_BIN, {"-D"}, board);
  ASSERT_EQ(whole.result.exitCode, 0);
  const std::string rebuilt = board.Get("maxfiles.idx");
  ASSERT_NE(rebuilt, original) << "the base needs faulty entries";
  ASSERT_TRUE(IsSubsequenceOfEntries(rebuilt, original));

  // Every run starts from the original index; what earlier kills left behind (a part of
  // maxfiles.old, maxfiles.tmp, a run log) stays.
  const KillTally tally = KillAtRandomMoments(
      ZUB_BIN, board, whole.seconds,
      [&](unsigned long k) {
        board.Put("maxfiles.idx", original);
        return k % 2 ? std::vector<std::string>{"-D"} : std::vector<std::string>{};
      },
      [&] {
        EXPECT_TRUE(board.Has("maxfiles.idx"));
        const std::string index = board.Get("maxfiles.idx");
        if (index == original) return true;
        EXPECT_EQ(index, rebuilt) << "maxfiles.idx is neither the old nor the whole new index";
        EXPECT_EQ(board.Get("maxfiles.old"), original);
        return false;
      });
  if (tally.kills >= 10) {
    EXPECT_GT(tally.newSeen, 0) << "no kill landed after the index was replaced";
  }

  // After all the kills, a run that is left alone finishes as the first one did.
  board.Put("maxfiles.idx", original);
  Outcome last = RunAndKill(ZUB_BIN, {}, board);
  EXPECT_EQ(last.result.exitCode, 0);
  EXPECT_EQ(board.Get("maxfiles.idx"), rebuilt);
  EXPECT_EQ(board.Get("maxfiles.old"), original);
}

TEST(CrashSafety, GarnoKilledAtRandomMomentsLeavesOldOrWholeConvertedFile) {
  // 40000 records of 64 bytes with every kind of flags word, and a piece of a record at the end.
  std::vector<RecordSpec> records;
  const uint16_t flags[] = {0x0041, 0x0071, 0x0043, 0x0000, 0x0041, 0x0141};
  for (uint32_t i = 0; i < 40000; ++i)
    records.push_back({Format("F%u.ZIP", i), flags[i % 6], DosDate{0}, i, i});
  const std::string original = FilesDatBytes(records) + "TAIL";
  const Board board({{"FILES.DAT", original}});
  const std::string input = board / "FILES.DAT";

  Outcome whole = RunAndKill(GARNO_BIN, {"FILES.DAT"}, board);
  ASSERT_EQ(whole.result.exitCode, 0);
  const std::string converted = ReadFile(input);
  ASSERT_EQ(converted.size(), original.size());
  ASSERT_NE(converted, original);

  // A FILES.new left by an earlier kill stays.
  KillAtRandomMoments(
      GARNO_BIN, board, whole.seconds,
      [&](unsigned long) {
        WriteFile(input, original);
        return std::vector<std::string>{"FILES.DAT"};
      },
      [&] {
        EXPECT_TRUE(FileExists(input));
        const std::string now = ReadFile(input);
        if (now == original) return true;
        EXPECT_EQ(now, converted) << "FILES.DAT is neither the old nor the whole converted file";
        return false;
      });

  // The next run removes an unfinished new file (it has no permission bits until it is
  // complete). One that a kill left complete, between its last permission bits and its rename,
  // is never emptied: it holds the whole converted file, and a later run took the next free name
  // (FILES.new, FILES.new.1, ...).
  WriteFile(input, original);
  Outcome last = RunAndKill(GARNO_BIN, {"FILES.DAT"}, board);
  EXPECT_EQ(last.result.exitCode, 0);
  EXPECT_EQ(ReadFile(input), converted);
  for (const std::string& name : ListDir(board.path())) {
    if (name == "FILES.DAT") continue;
    const bool newName = name == "FILES.new" || name.rfind("FILES.new.", 0) == 0;
    EXPECT_TRUE(newName) << name << " left behind";
    if (newName) {
      EXPECT_TRUE(board.Get(name) == converted) << "an unfinished " << name << " was left";
    }
  }
}

}  // namespace
