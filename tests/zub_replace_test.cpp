// zub replacing maxfiles.idx on a board that others use: an index it must not replace, a board
// that rewrites the index within one tick of a coarse clock, a board that writes into the old
// index after the rename, and the first queries of a run failing. Every case runs the real
// binaries and compares maxfiles.idx, request.idx, the log and the console with what the index
// on disk holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

// Area 0 keeps its files.dat in a0/, area 1 in a1/. README is faulty (NoFile): the rebuild
// drops it, so maxfiles.idx is replaced.
const std::string kIndex =
    IndexBytes({{"A.ZIP", 0, 0}, {"README", 1, 1}, {"B.ZIP", 0, 1}, {"C.ZIP", 1, 0}});
const std::string kRebuilt = IndexBytes({{"A.ZIP", 0, 0}, {"B.ZIP", 0, 1}, {"C.ZIP", 1, 0}});

const Files kBase = {
    {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", ""}})},
    {"a0/files.dat", FilesDatBytes({{"A.ZIP", kFlagsLimited}, {"B.ZIP"}})},
    {"a1/files.dat", FilesDatBytes({{"C.ZIP"}, {"README", kFlagNoFile}})},
    {"maxfiles.idx", kIndex},
};

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// The console's totals of a run that kept `kept` entries and found no duplicate.
std::string Totals(unsigned kept, unsigned faulty = 0) {
  std::string out = Format("Gesamtzahl der Files in der maxfiles.idx : %u\r\n", kept) +
                    "Anzahl der Dupes                         : 0\r\n";
  if (faulty > 0) out += Format("Anzahl der fehlerhaften Eintraege        : %u\r\n", faulty);
  return out + "Benoetigte Zeit N Sekunden\r\n";
}

// ---------------------------------------------------------------------------------------------
// A maxfiles.idx with other names, or one its owner made read-only, is not replaced, whoever
// runs zub: code 5, nothing copied or written, and the run goes on with the index as it stands.

constexpr uid_t kBoardUser = 54321;

TEST(ZubReplace, IndexWithOtherNamesOrWithoutItsOwnersWriteBitIsNotReplaced) {
  struct Case {
    const char* what;
    bool otherName;  // maxfiles.bak is another name of maxfiles.idx
    bool readOnly;   // mode 0444
    bool boardUser;  // the board belongs to another user, who runs zub (only as root)
  } cases[] = {
      {"another name", true, false, false},
      {"read-only", false, true, false},
      {"read-only, run by the board's own user", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.boardUser && geteuid() != 0) continue;
    const Board board(kBase);
    if (c.otherName) {
      ASSERT_EQ(link((board / "maxfiles.idx").c_str(), (board / "maxfiles.bak").c_str()), 0);
    }
    RunOptions options = board.Options();
    std::string zub = ZUB_BIN;
    if (c.boardUser) {
      ASSERT_NO_FATAL_FAILURE(board.GiveTo(kBoardUser, kBoardUser));
      zub = board.Reachable(ZUB_BIN);
      options = board.OptionsAs(kBoardUser);
    }
    if (c.readOnly) {
      ASSERT_EQ(chmod((board / "maxfiles.idx").c_str(), 0444), 0);
    }
    const RunResult run = RunProgram(zub, {}, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(board.Get("maxfiles.idx"), kIndex);
    if (c.otherName) {
      EXPECT_EQ(board.Get("maxfiles.bak"), kIndex);
      struct stat st;
      ASSERT_EQ(stat((board / "maxfiles.idx").c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 2u) << "the names were split";
    }
    EXPECT_FALSE(board.Has("maxfiles.old"));
    EXPECT_TRUE(HasLine(LogTexts(board.Get("zub.log")), "! Error File   : maxfiles.idx RC =   5"));
    // Totals and request.idx are those of the index on disk: nothing dropped.
    EXPECT_EQ(WithoutSeconds(run.out), Totals(4));
    EXPECT_EQ(board.Get("request.idx"), kIndex);
  }
}

// ---------------------------------------------------------------------------------------------
// A file system whose clock ticks coarsely: the board rewrites an entry of maxfiles.idx in place,
// same size, within one tick, right before the rename. Its times stay as they were; its bytes
// do not, and the index is not replaced.

TEST(ZubReplace, ARewriteWithinOneClockTickIsSeen) {
  const Board board(kBase);
  const std::string entry = IndexBytes({{"OTHER.ZIP", 0, 1}});
  WriteFile(board.Beside("entry"), entry);
  std::string rewritten = kIndex;
  rewritten.replace(16, 16, entry);
  // One tick longer than any run: every time of change reads as the same. Without a lease:
  // under one the writer is let in and the pass made again.
  const RunResult run =
      board.Run(ZUB_FAULTS_BIN, {},
                {"FB_COARSE_TIMES=9000000000000000000", "FB_HOOK_AT=maxfiles.t", kNoLease,
                 "FB_HOOK_WRITE=maxfiles.idx 16 " + board.Beside("entry")});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(board.Get("maxfiles.idx"), rewritten);
  EXPECT_EQ(board.Get("maxfiles.old"), kIndex);
  EXPECT_TRUE(HasLine(LogTexts(board.Get("zub.log")),
                      "! Error File   : maxfiles.idx geaendert, nicht ersetzt"));
  EXPECT_EQ(WithoutSeconds(run.out), Totals(4));
  EXPECT_EQ(board.Get("request.idx"), rewritten);
  for (const std::string& name : ListDir(board.path()))
    EXPECT_NE(name.rfind("maxfiles.t", 0), 0u) << name << " left behind";
}

// ---------------------------------------------------------------------------------------------
// A board that holds maxfiles.idx open from before the run, and writes into it right after the
// run has renamed its new index over it: its writes land in the old file. Whole entries appended
// are carried over to the new index's end, behind whatever the board wrote there by its name;
// anything else is kept in the first free of maxfiles.idx.late, maxfiles.idx.late.1, ...

// The board: a process of its own that opens maxfiles.idx in `dir` for reading and writing and
// holds it; once the run waits at `pause`/reached (FB_HOOK_PAUSE), it writes `bytes` at
// `offset` (-1: behind the end), cuts the file to `cut` bytes (-1: not) and appends `byName` to
// the file that the name leads to then, then lets the run go on. It gives up after 20 seconds.
class BoardProcess {
 public:
  BoardProcess(const std::string& dir, const std::string& pause, long offset,
               const std::string& bytes, long cut, const std::string& byName = "") {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    pid_ = child_process::Fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open((dir + "/maxfiles.idx").c_str(), O_RDWR | O_CLOEXEC);
      if (write(ready[1], "o", 1) != 1 || fd < 0) _exit(1);
      const std::string reached = pause + "/reached", go = pause + "/go";
      for (int i = 0; i < 20000 && access(reached.c_str(), F_OK) != 0; ++i) usleep(1000);
      int rc = 0;
      const off_t at = offset < 0 ? lseek(fd, 0, SEEK_END) : offset;
      if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), at) < 0) rc = 2;
      if (cut >= 0 && ftruncate(fd, cut) != 0) rc = 3;
      if (!byName.empty()) {
        const int named = open((dir + "/maxfiles.idx").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (named < 0 || write(named, byName.data(), byName.size()) < 0) rc = 4;
        if (named >= 0) close(named);
      }
      WriteFile(go, "");
      _exit(rc);
    }
    close(ready[1]);
    char opened = 0;
    if (read(ready[0], &opened, 1) != 1) opened = 0;
    close(ready[0]);
    if (opened != 'o') throw std::runtime_error("the board could not open maxfiles.idx");
  }
  ~BoardProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap(pid_);
  }
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  // Waits until the board is done; its exit code.
  int Finish() {
    const int rc = Reap(pid_);
    pid_ = -1;
    return rc;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ZubReplace, WhatTheBoardWritesIntoTheOldIndexAfterTheRenameIsNotLost) {
  const std::string added = IndexBytes({{"NEW1.ZIP", 0, 0}, {"NEW2.ZIP", 0, 1}});
  const std::string other = IndexBytes({{"OTHER.ZIP", 0, 1}});
  std::string rewritten = kIndex;
  rewritten.replace(16, 16, other);
  const std::string late =
      "! Error File   : maxfiles.idx nach dem Ersetzen geaendert, alter Stand in "
      "maxfiles.idx.late";
  const std::string byName = IndexBytes({{"NAMED.ZIP", 0, 2}});
  const std::string both =
      "! Error File   : maxfiles.idx nach dem Ersetzen auch neu beschrieben, beides behalten";
  struct Case {
    const char* what;
    long offset;  // where the board writes `bytes`; -1: behind the end
    std::string bytes;
    long cut;  // the board cuts the file to this length; -1: not
    // What comes of it: maxfiles.idx, maxfiles.idx.late (empty: none), the log line, the exit
    // code and the number of entries the run goes on with.
    std::string index, kept, line;
    int exitCode;
    unsigned total;
    std::string intoNew = "";  // appended through the name after the rename
    std::string earlier = "";  // a maxfiles.idx.late there before the run, which stays
  } cases[] = {
      {"whole entries appended to both files", -1, added, -1, kRebuilt + byName + added, "", both,
       2, 6, byName},
      {"an entry rewritten in place, an earlier copy kept", 16, other, -1, kRebuilt, rewritten,
       late + ".1", 2, 3, "", "EARLIER"},
      {"two whole entries appended", -1, added, -1, kRebuilt + added, "",
       "# Nachgetragen : 2 Eintraege in maxfiles.idx", 0, 5},
      {"half an entry appended", -1, added.substr(0, 8), -1, kRebuilt, kIndex + added.substr(0, 8),
       late, 2, 3},
      {"an entry rewritten in place", 16, other, -1, kRebuilt, rewritten, late, 2, 3},
      {"cut short", -1, "", 16, kRebuilt, kIndex.substr(0, 16), late, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board(kBase);
    if (!c.earlier.empty()) board.Put("maxfiles.idx.late", c.earlier);
    const std::string pause = board.Beside("pause");
    MakeDir(pause);
    BoardProcess writer(board.path(), pause, c.offset, c.bytes, c.cut, c.intoNew);
    RunOptions options = board.Options();
    // It holds the file for writing from the start: no lease (which would wait for it).
    options.environment = {"FB_HOOK_AT=maxfiles.idx", "FB_HOOK_CALL=rename", "FB_HOOK_AFTER=1",
                           "FB_HOOK_PAUSE=" + pause, kNoLease};
    const RunResult run = RunProgramWithin(ZUB_FAULTS_BIN, {}, options, 60);
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(board.Get("maxfiles.idx"), c.index);
    EXPECT_EQ(board.Get("maxfiles.old"), kIndex);
    // A copy kept before is never overwritten: the next one takes the next free name.
    const std::string keptIn = c.earlier.empty() ? "maxfiles.idx.late" : "maxfiles.idx.late.1";
    EXPECT_EQ(board.Has(keptIn), !c.kept.empty());
    EXPECT_EQ(board.Get(keptIn), c.kept);
    if (!c.earlier.empty()) {
      EXPECT_EQ(board.Get("maxfiles.idx.late"), c.earlier);
    }
    const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
    EXPECT_TRUE(HasLine(log, c.line)) << board.Get("zub.log");
    // The totals and request.idx are those of maxfiles.idx as it stands.
    EXPECT_EQ(WithoutSeconds(run.out), Totals(c.total, 1));
    EXPECT_EQ(board.Get("request.idx"), c.index);
  }
}

// ---------------------------------------------------------------------------------------------
// The first queries of a run, of area.dat, maxfiles.idx, maxfiles.old and request.idx by name,
// fail (an I/O error): no output may be written then, the log included, so the console says
// what failed, before the totals. Each query is found by failing every status query of a run in
// turn.

TEST(ZubReplace, AFailedQueryAtTheStartIsToldOnTheConsole) {
  const std::set<std::string> named = {"area.dat", "maxfiles.idx", "maxfiles.old", "request.idx"};
  std::set<std::string> seen;
  for (unsigned n = 1; n < 100 && seen.size() < named.size(); ++n) {
    const Board board(kBase);
    const RunResult run = board.Run(
        ZUB_FAULTS_BIN, {},
        {"FB_FAULT=fstatat " + std::to_string(n), "FB_FAULT_REPORT=" + board.Beside("faults.txt")});
    // "failed fstatat <written> <path>"
    std::istringstream report(ReadFile(board.Beside("faults.txt")));
    std::string line, path;
    while (std::getline(report, line))
      if (line.rfind("failed fstatat ", 0) == 0) path = line.substr(17);
    ASSERT_FALSE(path.empty()) << "no status query " << n;
    const std::string name = std::filesystem::path(path).filename();
    if (!named.count(name) || seen.count(name)) continue;
    // The look for a board at the start, which a failed query does not stop, is not this one.
    if (run.out.find(" abfragen ") == std::string::npos) continue;
    seen.insert(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(run.exitCode, 2);
    // Nothing is written, and every entry counts.
    EXPECT_EQ(WithoutSeconds(run.out), "Error File " + name + " abfragen RC = 31\r\n" + Totals(4));
    // Standard error names it first; the lines that no log could take are counted after it.
    const std::string error = board.Errors();
    EXPECT_EQ(
        error.rfind("zub: Error File " + name + " abfragen RC = 31 (input/output error); ", 0), 0u)
        << error;
    EXPECT_TRUE(error.ends_with(" problems, no run log\n")) << error;
    EXPECT_EQ(board.Get("maxfiles.idx"), kIndex);
    EXPECT_EQ(ListDir(board.path()),
              (std::vector<std::string>{"a0", "a1", "area.dat", kLockFileName, "maxfiles.idx"}));
  }
  EXPECT_EQ(seen, named);
}

}  // namespace
