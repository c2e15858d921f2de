// garno replacing a files.dat that other users share: a second name of the input or of the new
// file, an input its owner made read-only, a board that rewrites the input within one tick of a
// coarse clock, and a board that writes into the old file while the replace happens, played by
// the hooks of garno_faults and by a real process that holds the file open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

// Rounds every time of change down to 0: no rewrite shows in the file's times.
const std::string kFrozenClock = "FB_COARSE_TIMES=4000000000000000000";

std::string CompleteLine(const std::string& name) {
  return Format("Limit free for %12s complete \r\n", name.c_str());
}

// A files.dat of the records `names` with the flags 0x0041, and what garno makes of it.
struct Limited {
  std::string input, converted, lines;
  explicit Limited(const std::vector<std::string>& names) {
    std::vector<RecordSpec> before, after;
    for (const std::string& name : names) {
      before.push_back({name, kFlagsLimited});
      after.push_back({name, kFlagsLimitFree});
      lines += CompleteLine(name);
    }
    input = FilesDatBytes(before);
    converted = FilesDatBytes(after);
  }
};

// ---------------------------------------------------------------------------------------------
// No file is written or replaced through a second name: a new file's name that is a hard link
// of area.dat or of another area's files.dat is left alone (the new file takes the next free
// name), and an input with another name, or without its owner's write bit (which holds for root
// too), is refused with the two-line open message and code 5; every other file keeps its bytes.

TEST(GarnoReplace, NothingIsWrittenOrReplacedThroughASecondName) {
  const std::string areaDat = AreaDatBytes({{"AREA0", "a000/", ""}, {"AREA1", "a001/", ""}});
  const Limited a000({"A.ZIP", "B.ZIP"}), a001({"C.ZIP"});
  const std::string inputRefused =
      "Error File a000/files.dat open to read RC = 5\r\n"
      "Error File a000/files.new open to write RC = 0\r\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& board)> make;
    const char* dir;  // where garno runs, below the board
    const char* argument;
    std::string out;
  } cases[] = {
      {"files.new is a second name of area.dat",
       [](const std::string& b) {
         ASSERT_EQ(link((b + "/area.dat").c_str(), (b + "/a000/files.new").c_str()), 0);
       },
       "a000", "files.dat", a000.lines},
      {"files.new is a second name of another area's files.dat",
       [](const std::string& b) {
         ASSERT_EQ(link((b + "/a001/files.dat").c_str(), (b + "/a000/files.new").c_str()), 0);
       },
       "a000", "files.dat", a000.lines},
      {"the input is also another area's files.dat",
       [](const std::string& b) {
         ASSERT_EQ(unlink((b + "/a001/files.dat").c_str()), 0);
         ASSERT_EQ(link((b + "/a000/files.dat").c_str(), (b + "/a001/files.dat").c_str()), 0);
       },
       ".", "a000/files.dat", inputRefused},
      {"the input's owner took away his write bit",
       [](const std::string& b) { ASSERT_EQ(chmod((b + "/a000/files.dat").c_str(), 0444), 0); },
       ".", "a000/files.dat", inputRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board(
        {{"area.dat", areaDat}, {"a000/files.dat", a000.input}, {"a001/files.dat", a001.input}});
    c.make(board.path());
    const Files before = Snapshot(board.path());
    struct stat input;
    ASSERT_EQ(stat((board / "a000/files.dat").c_str(), &input), 0);

    RunOptions options = board.Options();
    options.dir = board / c.dir;
    const RunResult run = RunProgram(GARNO_BIN, {c.argument}, options);

    EXPECT_EQ(run.out, c.out);
    const bool refused = c.out != a000.lines;
    EXPECT_EQ(run.exitCode, refused ? 5 : 0);
    Files expected = before;
    if (!refused) expected["a000/files.dat"] = a000.converted;
    EXPECT_EQ(Snapshot(board.path()), expected);
    struct stat after;
    ASSERT_EQ(stat((board / "a000/files.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == input.st_ino, refused) << "the input was replaced, or not";
    EXPECT_EQ(after.st_mode, input.st_mode);
  }
}

// ---------------------------------------------------------------------------------------------
// Runs of garno_faults on a board of their own, with the board's writes played by the hooks.

// Runs garno on `board`'s files.dat, with the hook variables `hook`; `bytes` is what the hook
// writes or appends (as <source> in the variables).
RunResult RunHooked(const Board& board, const std::vector<std::string>& hook,
                    const std::string& bytes) {
  const std::string source = board.Beside("bytes");
  WriteFile(source, bytes);
  std::vector<std::string> environment;
  for (std::string variable : hook) {
    const size_t at = variable.find("<source>");
    if (at != std::string::npos) variable.replace(at, 8, source);
    environment.push_back(variable);
  }
  return board.Run(GARNO_FAULTS_BIN, {"files.dat"}, environment);
}

// The board rewrites bytes of the input in place, same size, after the pass read them and while
// a clock that ticks coarsely keeps the file's times as they were: the bytes tell, and the input
// stays as the board left it.
TEST(GarnoReplace, ARewriteThatTheClockHidesIsSeenByTheBytes) {
  const Limited limited({"A.ZIP", "B.ZIP", "C.ZIP"});
  const std::string input = limited.input + "TAIL";
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"the download counter of the first record", 22, std::string("\x2A\0\0\0", 4)},
      {"the download counter of the last record", 2 * 64 + 22, std::string("\x2A\0\0\0", 4)},
      {"a byte after the last whole record", 3 * 64 + 1, "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board({{"files.dat", input}});
    // Without a lease: under one the writer is let in and the pass made again.
    const RunResult result = RunHooked(board,
                                       {kFrozenClock, "FB_HOOK_AT=files.new", kNoLease,
                                        Format("FB_HOOK_WRITE=files.dat %zu <source>", c.offset)},
                                       c.bytes);
    EXPECT_EQ(result.out,
              limited.lines + "Error File files.dat geaendert, nicht ersetzt RC = 32\r\n");
    EXPECT_EQ(result.exitCode, 32);
    std::string rewritten = input;
    rewritten.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_EQ(Snapshot(board.path()), (Files{{"files.dat", rewritten}}));
  }
}

// The board writes into the old file between the check and the rename, through a name that
// still leads to it: whole records appended are carried over into the new file, converted and
// reported; any other change keeps the old file's bytes in files.late, and the run says so.
TEST(GarnoReplace, WhatTheBoardWritesIntoTheOldFileIsCarriedOverOrKept) {
  const Limited limited({"A.ZIP", "B.ZIP"});
  const std::string carried = FilesDatBytes({{"C.ZIP", kFlagsLimited}});
  const std::string carriedConverted = FilesDatBytes({{"C.ZIP", kFlagsLimitFree}});
  const std::string odd = FilesDatBytes({{"D.ZIP", 0x0043}});
  const std::string oddLine =
      "Limit free for        D.ZIP error Flag expected 41hex but Flag is 43hex \r\n";
  const std::string lateLine =
      "Error File files.dat nach dem Ersetzen geaendert, alter Stand in files.late RC = 32\r\n";
  std::string rewritten = limited.input;
  rewritten[64 + 22] = 0x2A;
  struct Case {
    const char* what;
    std::string input;      // the file garno reads
    std::string hook;       // the variable of the board's write
    std::string bytes;      // what the board writes
    std::string boardLeft;  // the old file as the board leaves it
    std::string replaced;   // files.dat after the run
    std::string out;        // after the lines of the pass
    int exitCode;
    bool frozenClock = false;  // no write shows in the file's times
  } cases[] = {
      {"a record appended", limited.input, "FB_HOOK_APPEND=files.dat <source>", carried, "",
       limited.converted + carriedConverted,
       CompleteLine("C.ZIP") + "Nachgetragen 1 Saetze in files.dat\r\n", 0},
      {"two records appended, one of them with other flags", limited.input,
       "FB_HOOK_APPEND=files.dat <source>", carried + odd, "",
       limited.converted + carriedConverted + odd,
       CompleteLine("C.ZIP") + oddLine + "Nachgetragen 2 Saetze in files.dat\r\n", 0},
      {"the piece of a record at the end completed", limited.input + carried.substr(0, 20),
       "FB_HOOK_APPEND=files.dat <source>", carried.substr(20), "",
       limited.converted + carriedConverted,
       CompleteLine("C.ZIP") + "Nachgetragen 1 Saetze in files.dat\r\n", 0},
      {"a piece of a record appended", limited.input, "FB_HOOK_APPEND=files.dat <source>",
       carried.substr(0, 10), limited.input + carried.substr(0, 10), limited.converted, lateLine,
       32},
      {"a counter rewritten in place", limited.input, "FB_HOOK_WRITE=files.dat 86 <source>", "\x2A",
       rewritten, limited.converted, lateLine, 32},
      {"a counter rewritten in place within one tick of the clock", limited.input,
       "FB_HOOK_WRITE=files.dat 86 <source>", "\x2A", rewritten, limited.converted, lateLine, 32,
       true},
      {"the file cut short", limited.input, "FB_HOOK_TRUNCATE=files.dat 64", "",
       limited.input.substr(0, 64), limited.converted, lateLine, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board({{"files.dat", c.input}});
    std::vector<std::string> hook = {"FB_HOOK_AT=files.dat", "FB_HOOK_CALL=rename", c.hook};
    if (c.frozenClock) hook.push_back(kFrozenClock);
    const RunResult result = RunHooked(board, hook, c.bytes);
    EXPECT_EQ(result.out, limited.lines + c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    Files expected = {{"files.dat", c.replaced}};
    if (!c.boardLeft.empty()) expected["files.late"] = c.boardLeft;
    EXPECT_EQ(Snapshot(board.path()), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// A board as a process of its own that holds files.dat open and appends records through that
// descriptor, at random moments, while garno runs. garno_faults waits right before its rename
// until the board has appended once more and has stopped, so that every record the board
// writes comes before garno's last look at the old file. Whatever moment each append hits,
// no record is lost: the run either leaves the input as the board left it (the check saw the
// change) or replaces it with every record converted.

struct BoardShared {
  std::atomic<unsigned> appended{0};
  std::atomic<bool> stop{false};
};

// The board: appends records named B00000.ZIP on, flags 0x0041, each with one write, waiting
// between 0 and 60 ms before each (now and then long enough for a whole pass, also on a busy
// machine), until told to stop or for 10 s at most.
[[noreturn]] void PlayBoard(const std::string& path, BoardShared* shared, unsigned seed) {
  FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) _exit(1);
  std::minstd_rand random(seed);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!shared->stop.load() && std::chrono::steady_clock::now() < end) {
    usleep(static_cast<useconds_t>(random() % 60000));
    const unsigned n = shared->appended.load();
    const std::string record = FilesDatBytes({{Format("B%05u.ZIP", n), kFlagsLimited}});
    if (write(fileno(file), record.data(), record.size()) != 64) _exit(2);
    shared->appended.store(n + 1);
  }
  _exit(0);
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  for (int i = 0; i < seconds * 1000; ++i) {
    if (done()) return true;
    usleep(1000);
  }
  return false;
}

TEST(GarnoReplace, ABoardThatHoldsTheFileOpenLosesNoRecord) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < 3000; ++i) names.push_back(Format("F%05u.ZIP", i));
  const Limited limited(names);
  auto* shared = static_cast<BoardShared*>(mmap(
      nullptr, sizeof(BoardShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  unsigned carriedOver = 0;
  for (unsigned round = 0; round < 20; ++round) {
    SCOPED_TRACE(Format("round %u", round));
    const Board board({{"files.dat", limited.input}});
    const std::string pause = board.Beside("pause");
    MakeDir(pause);
    new (shared) BoardShared;
    const pid_t player = fork();
    ASSERT_GE(player, 0);
    if (player == 0) PlayBoard(board / "files.dat", shared, round);

    RunOptions options = board.Options();
    // It holds the file for writing from the start: no lease (which would wait for it).
    options.environment = {"FB_HOOK_AT=files.dat", "FB_HOOK_CALL=rename", "FB_HOOK_PAUSE=" + pause,
                           kNoLease};
    // Into a file: a pipe that nobody reads yet would hold garno up.
    options.standardOutput = board.Beside("out");
    WriteFile(options.standardOutput, "");
    const Child garno = StartProgram(GARNO_FAULTS_BIN, {"files.dat"}, options);
    // garno either ends (the check saw an append) or waits at its rename.
    const bool reached = WaitFor(
        [&] {
          siginfo_t info = {};
          return FileExists(pause + "/reached") ||
                 (waitid(P_PID, static_cast<id_t>(garno.pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                      0 &&
                  info.si_pid == garno.pid);
        },
        30);
    if (reached && FileExists(pause + "/reached")) {
      const unsigned before = shared->appended.load();
      EXPECT_TRUE(WaitFor([&] { return shared->appended.load() > before; }, 10));
    }
    shared->stop.store(true);
    EXPECT_EQ(Reap(player), 0);
    WriteFile(pause + "/go", "");
    if (!reached) kill(garno.pid, SIGKILL);
    RunResult result = FinishProgram(garno);
    result.out = ReadFile(options.standardOutput);

    std::string appended, appendedConverted;
    for (unsigned n = 0; n < shared->appended.load(); ++n) {
      appended += FilesDatBytes({{Format("B%05u.ZIP", n), kFlagsLimited}});
      appendedConverted += FilesDatBytes({{Format("B%05u.ZIP", n), kFlagsLimitFree}});
    }
    const std::string now = board.Get("files.dat");
    if (result.exitCode == 0) {
      EXPECT_TRUE(now == limited.converted + appendedConverted)
          << "records lost: files.dat holds " << now.size() / 64 << " of "
          << (limited.input.size() + appended.size()) / 64;
      if (result.out.find("Nachgetragen") != std::string::npos) ++carriedOver;
    } else {
      EXPECT_EQ(result.exitCode, 32) << result.out.substr(result.out.size() - 200);
      EXPECT_NE(result.out.find("Error File files.dat geaendert, nicht ersetzt RC = 32\r\n"),
                std::string::npos);
      EXPECT_TRUE(now == limited.input + appended) << "the input is not as the board left it";
    }
    EXPECT_EQ(ListDir(board.path()), std::vector<std::string>{"files.dat"});
  }
  EXPECT_GT(carriedOver, 0u) << "no run replaced the input and carried records over";
  munmap(shared, sizeof(BoardShared));
}

// After the rename the board writes a record into each file: one through a descriptor it opened
// before (into the old file), one through the name (into the new file). Both are kept: the
// record of the old file is carried over behind the one written into the new file, never over
// it, and the run says so.
TEST(GarnoReplace, RecordsWrittenIntoBothFilesAreBothKept) {
  const Limited limited({"A.ZIP", "B.ZIP"});
  const std::string intoOld = FilesDatBytes({{"OLD.ZIP", kFlagsLimited}});
  const std::string intoNew = FilesDatBytes({{"NEW.ZIP", kFlagsLimited}});
  const Board board({{"files.dat", limited.input}});
  const std::string pause = board.Beside("pause");
  MakeDir(pause);
  FILE* held = std::fopen((board / "files.dat").c_str(), "ab");
  ASSERT_NE(held, nullptr);
  RunOptions options = board.Options();
  options.environment = {"FB_HOOK_AT=files.dat", "FB_HOOK_CALL=rename", "FB_HOOK_AFTER=1",
                         "FB_HOOK_PAUSE=" + pause, kNoLease};
  const Child garno = StartProgram(GARNO_FAULTS_BIN, {"files.dat"}, options);
  const bool reached = WaitFor([&] { return FileExists(pause + "/reached"); }, 30);
  EXPECT_TRUE(reached) << "garno never reached its rename";
  EXPECT_EQ(write(fileno(held), intoOld.data(), intoOld.size()), 64);
  std::fclose(held);
  FILE* byName = std::fopen((board / "files.dat").c_str(), "ab");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(write(fileno(byName), intoNew.data(), intoNew.size()), 64);
  std::fclose(byName);
  WriteFile(pause + "/go", "");
  if (!reached) kill(garno.pid, SIGKILL);
  const RunResult result = FinishProgram(garno);

  EXPECT_EQ(result.out, limited.lines + CompleteLine("OLD.ZIP") +
                            "Nachgetragen 1 Saetze in files.dat\r\n"
                            "Error File files.dat nach dem Ersetzen auch neu beschrieben, beides "
                            "behalten RC = 32\r\n");
  EXPECT_EQ(result.exitCode, 32);
  EXPECT_EQ(Snapshot(board.path()),
            (Files{{"files.dat",
                    limited.converted + intoNew + FilesDatBytes({{"OLD.ZIP", kFlagsLimitFree}})}}));
}

}  // namespace
