// Faults injected at every system call, without root: zub (with and without -D) and garno run
// once to count their calls of each kind, then once for every one of those calls with that call
// failing (tests/hooks/faults.h). Between them the runs meet every kind of call that can fail.
// After every run: no entry of maxfiles.idx is lost and the index is the old one or a whole new
// one, garno's input is the old file or the whole new one, the run log keeps its history, the
// exit code is not 0 whenever one of the program's own files failed, and nothing is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/base_names.h"
#include "common/os/os.h"
#include "common/support/format.h"
#include "tests/hooks/faults.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

// What the fault-injecting build reported of its run.
struct FaultReport {
  unsigned counts[kFaultKinds] = {};
  bool met = false;  // the call to fail was made, and failed
  std::string kind;
  bool written = false;  // the descriptor had been written through before
  std::string path;
  std::vector<std::string> alsoFailed;  // the kinds of the faults met after the first
};

FaultReport ParseFaultReport(const std::string& text) {
  FaultReport report;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, kind;
    words >> what >> kind;
    if (what == "count") {
      for (size_t k = 0; k < kFaultKinds; ++k)
        if (FaultKindName(k) == kind) words >> report.counts[k];
    } else if (what == "failed" && report.met) {
      report.alsoFailed.push_back(kind);
    } else if (what == "failed") {
      report.met = true;
      report.kind = kind;
      words >> report.written >> std::ws;
      std::getline(words, report.path);
    }
  }
  return report;
}

struct ArmedRun {
  RunResult result;
  FaultReport report;
};

// Runs the fault-injecting `binary` in `board` with the call `fault` ("write 3") failing, or
// with none when it is empty, and the variables `environment` besides.
ArmedRun RunArmed(const Board& board, const std::string& binary,
                  const std::vector<std::string>& args, const std::string& fault,
                  const std::vector<std::string>& environment = {}) {
  const std::string reportPath = board.runtime() + "/faults.txt";
  std::remove(reportPath.c_str());
  // Drive F is the run's directory: the paths of area 1 are translated and matched ignoring case.
  board.MapDrive('f');
  RunOptions options = board.Options();
  options.environment = {"FB_FAULT_REPORT=" + reportPath};
  if (!fault.empty()) options.environment.push_back("FB_FAULT=" + fault);
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  ArmedRun run;
  run.result = RunProgram(binary, args, options);
  run.report = ParseFaultReport(ReadFile(reportPath));
  return run;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Is(const FaultReport& report, std::initializer_list<const char*> kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [&](const char* k) { return report.kind == k; });
}

// Whether a removal failed after the first fault.
bool RemovalFailed(const FaultReport& report) {
  return std::any_of(
      report.alsoFailed.begin(), report.alsoFailed.end(),
      [](const std::string& kind) { return kind == "unlink" || kind == "unlinkat"; });
}

enum class Exit { kZero, kNonZero, kEither };

// Whether a failed call that wrote nothing may leave its file empty.
bool MayLeaveEmpty(const FaultReport& report, const std::string& name) {
  // The copy's look for where the index holds data (lseek) stops the copy as a failed read of
  // it would.
  const bool copyStopped =
      name == "maxfiles.old" && BaseName(report.path) == "maxfiles.idx" && Is(report, {"lseek"});
  return report.met &&
         (copyStopped ||
          (BaseName(report.path) == name &&
           Is(report, {"pwrite", "copy_file_range", "fsync", "close", "fchmod", "fchown"})));
}

// Calls whose failure changes nothing for the program: a directory sync after a rename (the
// rename stands), a removal (only made after another failure, or of a semaphore's name file),
// the close of a file never written, a hint (the write-back, the processors), the clock (a log
// line without its time), a freed block that stays, a look-up of a path, which only lets the
// path be matched another way or be found missing, the kernel's random bytes (the digest's key
// then comes from the clocks), and the look at a standard descriptor (the program's first call,
// to see whether it is open).
bool Harmless(const FaultReport& report) {
  return Is(report, {"fsyncdir", "unlink", "unlinkat", "sync_file_range", "munmap", "clock_gettime",
                     "localtime_r", "sched_getaffinity", "sched_setaffinity", "sched_getcpu",
                     "fstatat", "fdopendir", "readdir", "closedir", "getrandom", "lease"}) ||
         (report.kind == "close" && !report.written) ||
         (Is(report, {"open", "openat"}) && BaseName(report.path) == ".") ||  // to sync it
         (report.kind == "fstat" && report.path.empty());
}

// ---------------------------------------------------------------------------------------------
// zub

// Three areas: area 0 keeps its files.dat in the base's directory (empty download path), area 1
// in a1/, which area.dat names F:\A1\ on drive F, area 2 has none. Entries without a dot are
// tested; if the area table were read only in part, areas 1 and 2 would be all zero bytes and lead
// to files.dat of area 0, where the records of README and NOTES carry the NoFile flag.
const std::string kZubIndex = IndexBytes({{"GONE", 0, 0},
                                          {"README", 1, 0},
                                          {"A.ZIP", 0, 2},
                                          {"A.ZIP", 1, 2},
                                          {"B.ZIP", 0, 3},
                                          {"NOTES", 1, 1},
                                          {"C.ZIP", 2, 0},
                                          {"C.ZIP", 0, 4}});
const std::string kZubHistory = "# 01.01.1999 00:00:00 Ende\n";

// The base, with the maxfiles.old that an earlier run left when it `keepsOld`.
Files ZubBase(bool keepsOld) {
  Files base = {
      {"area.dat",
       AreaDatBytes({{"AREA0", "", ""}, {"AREA1", "F:\\A1\\", ""}, {"AREA2", "a2/", ""}})},
      {"files.dat", FilesDatBytes({{"GONE", kFlagNoFile},
                                   {"NOTES", kFlagNoFile},
                                   {"A.ZIP", 0x0041, DosDate::From(1, 2, 2001)},
                                   {"B.ZIP", 0x0041, DosDate::From(1, 2, 2001)},
                                   {"C.ZIP", 0x0041, DosDate::From(1, 2, 2001)}})},
      {"a1/files.dat",
       FilesDatBytes(
           {{"README", 0x0041}, {"NOTES", 0x0041}, {"A.ZIP", 0x0041, DosDate::From(3, 4, 2002)}})},
      {"maxfiles.idx", kZubIndex},
      {"zub.log", kZubHistory},
  };
  if (keepsOld) base["maxfiles.old"] = IndexBytes({{"GONE", 0, 0}, {"README", 1, 0}});
  return base;
}

const std::set<std::string> kZubOwnFiles = {"area.dat",    "maxfiles.idx", "maxfiles.old",
                                            "request.idx", "Dupe.txt",     "zub.log"};

// The rebuild writes its new index to the first free name of maxfiles.t00 to maxfiles.tzz.
bool IsZubOwnFile(const std::string& name) {
  return kZubOwnFiles.count(name) || (name.size() == 12 && name.rfind("maxfiles.t", 0) == 0);
}

// Whether the failed call takes the board's lock: its lock file, or the look at the board's
// directory whose owner a lock file that root makes gets.
bool IsBoardLock(const FaultReport& report) {
  const std::string name = BaseName(report.path);
  return name == kLockFileName || (report.kind == "fstat" && name == ".");
}

Exit ZubExpects(const FaultReport& report, const std::string& runtime) {
  if (!report.met) return Exit::kZero;
  if (Is(report, {"flock", "pthread_create", "mmap", "mkdirat"})) return Exit::kNonZero;
  // The console's texts are not among zub's files: a run that cannot show them goes on.
  if (Harmless(report) || report.kind == "write") return Exit::kEither;
  if (report.path.rfind(runtime, 0) == 0) return Exit::kNonZero;  // a semaphore's registry
  const std::string name = BaseName(report.path);
  if (IsBoardLock(report)) return Exit::kNonZero;
  if (!IsZubOwnFile(name)) return Exit::kZero;  // a files.dat: logged, the run goes on
  // A scratch file that cannot be given to the board's owner (a run as root) is given up, and
  // the next name taken.
  if (report.kind == "fchown" && name.rfind("maxfiles.t", 0) == 0) return Exit::kEither;
  // The log and the report are opened a second time when the first open (or the check of what
  // it opened) fails.
  // The report's scratch file is the second one the run holds at once (request.idx's the first):
  // it falls back to Dupe.txt in the same way.
  if ((name == "zub.log" || name == "Dupe.txt" || name == "maxfiles.t01") &&
      Is(report, {"open", "openat", "fcntl", "fstat", "fchown"}))
    return Exit::kEither;
  return Exit::kNonZero;
}

void CheckZubRun(const Board& board, const std::string& rebuilt, const ArmedRun& run) {
  const FaultReport& report = run.report;
  switch (ZubExpects(report, board.runtime())) {
    case Exit::kZero:
      EXPECT_EQ(run.result.exitCode, 0);
      break;
    case Exit::kNonZero:
      EXPECT_EQ(run.result.exitCode, 2);
      break;
    case Exit::kEither:
      EXPECT_TRUE(run.result.exitCode == 0 || run.result.exitCode == 2) << run.result.exitCode;
      break;
  }
  // No entry lost: every entry that a run without faults keeps is there, nothing else came in,
  // and the index is the old one or else the old one is in maxfiles.old.
  const std::string index = board.Get("maxfiles.idx");
  EXPECT_TRUE(IsSubsequenceOfEntries(rebuilt, index)) << "an entry was dropped";
  EXPECT_TRUE(IsSubsequenceOfEntries(index, kZubIndex)) << "maxfiles.idx is not whole";
  if (index != kZubIndex) {
    EXPECT_EQ(board.Get("maxfiles.old"), kZubIndex);
  }
  // Whatever failed, the totals and request.idx are those of the index on disk.
  const std::string total = "Gesamtzahl der Files in der maxfiles.idx : ";
  const size_t shown = run.result.out.find(total);
  if (shown != std::string::npos) {
    EXPECT_EQ(std::stoul(run.result.out.substr(shown + total.size())),
              index.size() / IndexEntry::kSize)
        << "the totals are not those of maxfiles.idx";
  }
  const std::string request = board.Get("request.idx");
  EXPECT_TRUE(IsSubsequenceOfEntries(
      request.substr(0, request.size() - request.size() % IndexEntry::kSize), index))
      << "request.idx holds an entry that maxfiles.idx does not";
  const std::string log = board.Get("zub.log");
  EXPECT_EQ(log.substr(0, kZubHistory.size()), kZubHistory) << "the log's history is gone";
  // A run that failed says so on standard error, in one line, whatever failed (unless it was a
  // write, which may be that line's own).
  if (run.result.exitCode == 2 && report.kind != "write") {
    const std::string error = board.Errors();
    EXPECT_TRUE(error.rfind("zub: ", 0) == 0 && error.find('\n') == error.size() - 1) << error;
  }
  // A guard or a report writer that cannot start says so.
  const std::string name = BaseName(report.path);
  if (report.kind == "pthread_create") {
    EXPECT_NE(log.find("Error Thread : Dupe.txt RC =   8\n"), std::string::npos);
  }
  if (IsBoardLock(report) && !Harmless(report)) {
    EXPECT_EQ(run.result.out.rfind("Error Verzeichnis . sperren RC = ", 0), 0u) << run.result.out;
  }
  if (report.kind == "flock" && name.rfind("_sem32_zub", 0) == 0 && name != "_sem32_zub") {
    EXPECT_NE(log.find("Error Sem    : \\sem32\\" + name.substr(7) + " RC =  31\n"),
              std::string::npos);
  }
  if (report.kind == "flock" && name == "_sem32_zub") {
    EXPECT_EQ(run.result.out, "Error Semaphore \\sem32\\zub anlegen RC = 31\r\n");
  }
  // Nothing left behind: no other files, and no file the run made is left empty unless the
  // failed call was a write to it. A scratch file whose removal failed stays, and the next run
  // removes it.
  const bool removalFailed = RemovalFailed(report);
  std::set<std::string> allowed = {"a1",           "area.dat",     "files.dat",
                                   "maxfiles.idx", "maxfiles.old", "request.idx",
                                   "zub.log",      "Dupe.txt",     kLockFileName};
  // A log whose open failed has its fall-back.
  if (BaseName(report.path) == "zub.log") allowed.insert(kFallbackLog);
  bool scratchLeft = false;
  for (const std::string& name : ListDir(board.path())) {
    if (removalFailed && IsZubOwnFile(name) && name.rfind("maxfiles.t", 0) == 0) {
      scratchLeft = true;
      continue;
    }
    EXPECT_TRUE(allowed.count(name)) << name << " left behind";
    // request.idx is empty when nothing was kept.
    const bool noEntries = run.result.out.find("maxfiles.idx : 0\r\n") != std::string::npos;
    if (name == "maxfiles.old" || name == "Dupe.txt" || (name == "request.idx" && !noEntries)) {
      // An output the run gave up on stays empty when its removal failed.
      EXPECT_TRUE(!board.Get(name).empty() || MayLeaveEmpty(report, name) || removalFailed)
          << name << " left empty";
    }
  }
  if (scratchLeft) {
    EXPECT_EQ(board.Run(ZUB_BIN, {}).exitCode, 0);
    for (const std::string& name : ListDir(board.path())) EXPECT_TRUE(allowed.count(name)) << name;
  }
}

// The faults to make on top of `first`, which led to `run`: each call of a kind that a run
// without faults never makes (the removal of a file that the run made, after a failure).
std::vector<std::string> SecondFaults(const FaultReport& clean, const std::string& first,
                                      const FaultReport& run) {
  std::vector<std::string> faults;
  for (size_t k = 0; k < kFaultKinds; ++k)
    for (unsigned n = 1; kFailable[k] && clean.counts[k] == 0 && n <= run.counts[k]; ++n)
      faults.push_back(first + "," + std::string(FaultKindName(k)) + " " + std::to_string(n));
  return faults;
}

// Fails each call of the run that `clean` reports, one run per call and failable kind, through
// `runWith` (which runs with the fault given and checks what it finds), and then each second
// fault that those runs lead to.
void FailEachCall(const FaultReport& clean,
                  const std::function<FaultReport(const std::string& fault)>& runWith) {
  std::vector<std::string> second;
  for (size_t k = 0; k < kFaultKinds; ++k) {
    for (unsigned n = 1; kFailable[k] && n <= clean.counts[k]; ++n) {
      const std::string fault = std::string(FaultKindName(k)) + " " + std::to_string(n);
      for (const std::string& more : SecondFaults(clean, fault, runWith(fault)))
        second.push_back(more);
    }
  }
  for (const std::string& fault : second) runWith(fault);
}

TEST(FaultInjection, ZubLosesNothingWhicheverCallFails) {
  // zub -D runs on a base that holds the maxfiles.old of an earlier run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-D"}}) {
    SCOPED_TRACE(args.empty() ? "zub" : "zub -D");
    const Files base = ZubBase(!args.empty());
    const Board first(base);
    const ArmedRun clean = RunArmed(first, ZUB_FAULTS_BIN, args, "");
    ASSERT_EQ(clean.result.exitCode, 0);
    const std::string rebuilt = first.Get("maxfiles.idx");
    ASSERT_NE(rebuilt, kZubIndex) << "the base needs a faulty entry";
    auto runWith = [&](const std::string& fault) {
      const Board board(base);
      const ArmedRun run = RunArmed(board, ZUB_FAULTS_BIN, args, fault);
      SCOPED_TRACE(fault + ": " + run.report.kind + " " + run.report.path + "\n" +
                   board.Get("zub.log") + run.result.out);
      CheckZubRun(board, rebuilt, run);
      return run.report;
    };
    FailEachCall(clean.report, runWith);
  }
}

// ---------------------------------------------------------------------------------------------
// garno

// Two blocks of the pass (more than 256 KiB), so that the write-back between them is met.
std::string GarnoInput() {
  std::vector<RecordSpec> records;
  for (uint16_t i = 0; i < 1100; ++i)
    records.push_back(
        {Format("F%u.ZIP", unsigned{i}), i % 3 ? uint16_t{0x0041} : uint16_t{0x0043}});
  return FilesDatBytes(records, 255) + "TAIL";
}

TEST(FaultInjection, GarnoLosesNothingWhicheverCallFails) {
  const std::string input = GarnoInput();
  const Board first({{"files.dat", input}});
  const ArmedRun clean = RunArmed(first, GARNO_FAULTS_BIN, {"files.dat"}, "");
  ASSERT_EQ(clean.result.exitCode, 0);
  const std::string converted = first.Get("files.dat");
  ASSERT_NE(converted, input);

  auto runWith = [&](const std::string& fault) {
    const Board board({{"files.dat", input}});
    const ArmedRun run = RunArmed(board, GARNO_FAULTS_BIN, {"files.dat"}, fault);
    SCOPED_TRACE(
        fault + ": " + run.report.kind + " " + run.report.path + "\n" +
        run.result.out.substr(run.result.out.size() > 300 ? run.result.out.size() - 300 : 0));
    const int exitCode = run.result.exitCode;
    EXPECT_LT(exitCode, 128) << "killed";
    // Every file garno touches is its own, and so is the console: only a harmless call may fail
    // with exit code 0.
    if (run.report.met && !Harmless(run.report)) {
      EXPECT_NE(exitCode, 0);
    }
    // A lease that cannot be had, or is taken for broken, costs a pass at most.
    if (!run.report.met || (run.report.kind == "lease" && fault.find(',') == std::string::npos)) {
      EXPECT_EQ(exitCode, 0);
    }
    // A run that fails before the replace changes nothing; one that ends with 0 has replaced its
    // input. A failure after the replace (the last look at the old file, the close of the new
    // one) leaves the replaced input and says so.
    const std::string now = board.Get("files.dat");
    EXPECT_TRUE(now == input || now == converted) << "the input is neither old nor whole new";
    const bool afterReplace = run.result.out.find(" nach dem Ersetzen ") != std::string::npos;
    EXPECT_EQ(now, exitCode == 0 || afterReplace ? converted : input);
    // The record lines that did not reach the console are lost; the failure is told at exit.
    if (run.report.met && run.report.kind == "write") {
      EXPECT_NE(run.result.out.find("Error Konsole schreiben RC = 31\r\n"), std::string::npos);
    }
    // Nothing is left behind, but a new file whose removal failed. The next run removes it when
    // it is unfinished (no permission bits yet), else leaves it (a file at the new path is never
    // emptied) and takes the next free name.
    std::vector<std::string> left{"files.dat"};
    if (RemovalFailed(run.report) && ListDir(board.path()).size() > 1) {
      left = ListDir(board.path());
      EXPECT_EQ(board.Run(GARNO_BIN, {"files.dat"}).exitCode, 0);
      EXPECT_EQ(board.Get("files.dat"), converted);
    }
    const std::vector<std::string> listed = ListDir(board.path());
    EXPECT_TRUE(listed == left || listed == std::vector<std::string>{"files.dat"});
    return run.report;
  };
  FailEachCall(clean.report, runWith);
}

// The board writes into the old file between garno's check and its rename (the hook of the test
// build): a record appended is carried over, a rewrite is kept in files.late. Whichever call
// fails, what the board wrote is not lost: it is in files.dat (the old file, or the new one with
// the record carried over), or kept in the file the run names, or the run tells that it could
// not look or keep it. A run that ends with 0 has carried the record over.
TEST(FaultInjection, GarnoLosesNoLateWriteOfTheBoardWhicheverCallFails) {
  const std::string input = FilesDatBytes({{"A.ZIP", kFlagsLimited}, {"B.ZIP", 0x0043}});
  const std::string converted = FilesDatBytes({{"A.ZIP", kFlagsLimitFree}, {"B.ZIP", 0x0043}});
  const std::string record = FilesDatBytes({{"C.ZIP", kFlagsLimited}});
  const std::string carried = converted + FilesDatBytes({{"C.ZIP", kFlagsLimitFree}});
  std::string rewritten = input;
  rewritten[22] = 0x2A;
  struct Case {
    const char* what;
    std::string hook;
    std::string bytes;      // what the board writes
    std::string boardLeft;  // the old file as the board leaves it
    std::string replaced;   // files.dat after a run without faults
    int exitCode;           // of a run without faults
  } cases[] = {
      {"a record appended", "FB_HOOK_APPEND=files.dat ", record, input + record, carried, 0},
      {"a counter rewritten", "FB_HOOK_WRITE=files.dat 22 ", "\x2A", rewritten, converted, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board first({{"files.dat", input}});
    WriteFile(first.Beside("bytes"), c.bytes);
    const std::vector<std::string> hook = {"FB_HOOK_AT=files.dat", "FB_HOOK_CALL=rename",
                                           c.hook + first.Beside("bytes")};
    const ArmedRun clean = RunArmed(first, GARNO_FAULTS_BIN, {"files.dat"}, "", hook);
    ASSERT_EQ(clean.result.exitCode, c.exitCode) << clean.result.out;
    ASSERT_EQ(first.Get("files.dat"), c.replaced);

    auto runWith = [&](const std::string& fault) {
      const Board board({{"files.dat", input}});
      const ArmedRun run = RunArmed(board, GARNO_FAULTS_BIN, {"files.dat"}, fault, hook);
      const std::string& out = run.result.out;
      SCOPED_TRACE(fault + ": " + run.report.kind + " " + run.report.path + "\n" +
                   out.substr(out.size() > 300 ? out.size() - 300 : 0));
      EXPECT_LT(run.result.exitCode, 128) << "killed";
      if (!run.report.met) {
        EXPECT_EQ(run.result.exitCode, c.exitCode);
      }
      const std::string now = board.Get("files.dat");
      EXPECT_TRUE(now == input || now == c.boardLeft || now == converted || now == c.replaced)
          << "files.dat is neither the old file nor the new one";
      if (run.result.exitCode == 0) {
        EXPECT_EQ(now, c.replaced);
      }
      // Replaced without the board's write: its bytes are kept, or the run says that it could
      // not look at them or keep them.
      if (now == converted && c.replaced != converted) {
        EXPECT_NE(run.result.exitCode, 0);
      }
      if (now == converted) {
        const bool told = out.find("nach dem Ersetzen lesen") != std::string::npos ||
                          out.find("alter Stand nicht gesichert") != std::string::npos;
        const bool kept =
            board.Get("files.late") == c.boardLeft || board.Get("files.new") == c.boardLeft;
        EXPECT_TRUE(kept || told) << "the board's write is lost without a word";
      }
      for (const char* name : {"files.late", "files.new"}) {
        if (out.find(std::string("alter Stand in ") + name + " ") != std::string::npos) {
          EXPECT_EQ(board.Get(name), c.boardLeft) << name;
        }
      }
      for (const std::string& name : ListDir(board.path())) {
        EXPECT_TRUE(
            name == "files.dat" || name == "files.late" ||
            (name == "files.new" && (out.find("alter Stand in files.new ") != std::string::npos ||
                                     RemovalFailed(run.report))))
            << name << " left behind";
      }
      return run.report;
    };
    FailEachCall(clean.report, runWith);
  }
}

// ---------------------------------------------------------------------------------------------
// A run of root's in a board that another user owns, whose change to that user fails at any
// of its steps: it ends with 2 and its line on standard error before it has made or changed
// anything there, and never goes on as root. Only as root.

constexpr uid_t kBoardUser = 54321;

TEST(FaultInjection, RootThatCannotBecomeTheBoardsOwnerDoesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const char* fault : {"prctl 1", "setgroups 1", "setresgid 1", "setresuid 1", "capget 1",
                            "capset 1", "prctl 2"}) {
    SCOPED_TRACE(fault);
    const Board board(ZubBase(false));
    board.GiveTo(kBoardUser, kBoardUser, 0755);
    const Files before = Snapshot(board.path());
    RunOptions options = board.Options();
    options.environment = {std::string("FB_FAULT=") + fault};
    EXPECT_EQ(RunProgram(ZUB_FAULTS_BIN, {"-D"}, options).exitCode, 2);
    EXPECT_EQ(board.Errors().rfind("zub: Error Benutzer : Besitzer des Verzeichnisses", 0), 0u)
        << board.Errors();
    EXPECT_EQ(Snapshot(board.path()), before);

    const Board work({{"files.dat", GarnoInput()}});
    work.GiveTo(kBoardUser, kBoardUser, 0755);
    options = work.Options();
    options.environment = {std::string("FB_FAULT=") + fault};
    EXPECT_EQ(RunProgram(GARNO_FAULTS_BIN, {"files.dat"}, options).exitCode, 2);
    EXPECT_NE(work.Errors().find("identity of its directory's owner"), std::string::npos)
        << work.Errors();
    EXPECT_EQ(work.Get("files.dat"), GarnoInput());
    EXPECT_EQ(ListDir(work.path()), std::vector<std::string>{"files.dat"});
  }
}

// The runs above meet every kind of call that the test builds can fail, so each of them is
// failed: the runs without faults meet all but the removals, and the failures above lead to
// those; the name of the current directory is asked only to refuse one that is no board. The
// calls of a change of identity are met by root's runs in another user's board (above), and
// the change of a file's group, only as root, by an index of another group.

TEST(FaultInjection, EveryKindThatCanFailIsMet) {
  unsigned counts[kFaultKinds] = {};
  auto add = [&](const FaultReport& report) {
    for (size_t k = 0; k < kFaultKinds; ++k) counts[k] += report.counts[k];
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-D"}}) {
    const Board board(ZubBase(!args.empty()));
    if (geteuid() == 0) {
      ASSERT_EQ(chown((board / "maxfiles.idx").c_str(), 0, kBoardUser), 0);
    }
    // The report through a link of the run's own user, which is followed.
    if (!args.empty()) {
      board.Put("report.txt", "");
      ASSERT_EQ(symlink("report.txt", (board / "Dupe.txt").c_str()), 0);
    }
    const ArmedRun run = RunArmed(board, ZUB_FAULTS_BIN, args, "");
    ASSERT_EQ(run.result.exitCode, 0);
    add(run.report);
  }
  for (const char* fault : {"", "pwrite 1"}) {
    const Board board({{"files.dat", GarnoInput()}});
    add(RunArmed(board, GARNO_FAULTS_BIN, {"files.dat"}, fault).report);
  }
  // A directory that is no board: its name is asked only for the line that refuses it, which
  // calls it "." when the name cannot be had.
  for (const char* fault : {"", "getcwd 1"}) {
    const Board board;
    const ArmedRun run = RunArmed(board, ZUB_FAULTS_BIN, {}, fault);
    EXPECT_EQ(run.result.exitCode, 2);
    const std::string error = board.Errors();
    EXPECT_EQ(error.rfind(*fault ? "zub: . holds neither" : "zub: /", 0), 0u) << error;
    EXPECT_TRUE(ListDir(board.path()).empty());
    add(run.report);
  }
  const std::set<std::string> identity = {"setgroups", "setresgid", "setresuid",
                                          "prctl",     "capget",    "capset"};
  // An open that empties a file (the layer's only ftruncate): every output of zub and garno is
  // written beside the file it replaces and renamed over it, none is emptied.
  const std::set<std::string> unused = {"ftruncate"};
  for (size_t k = 0; k < kFaultKinds; ++k) {
    if (!kFailable[k] || identity.count(std::string(FaultKindName(k))) ||
        unused.count(std::string(FaultKindName(k))))
      continue;
    if (geteuid() != 0 && std::string(FaultKindName(k)) == "fchown") continue;
    EXPECT_GT(counts[k], 0u) << FaultKindName(k) << " is never called, so never failed";
  }
}

}  // namespace
