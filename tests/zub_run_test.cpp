// zub's command line, single-instance guard, run log and totals.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/os/os.h"
#include "tests/support/zub_fixture.h"

namespace {

// A base of two entries with different names and no faults.
class ZubRunTest : public ZubTest {
 protected:
  ZubRunTest()
      : ZubTest({{"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}})},
                 {"a0/files.dat", FilesDatBytes({{"ONE.ZIP"}, {"TWO.ZIP"}})},
                 {"maxfiles.idx", IndexBytes({{"ONE.ZIP", 0, 0}, {"TWO.ZIP", 0, 1}})}}) {}
};

TEST_F(ZubRunTest, OptionsChooseReportAndLog) {
  struct Case {
    std::vector<std::string> args;
    const char* report;  // the report file the run writes, nullptr: none
    const char* log;
  } cases[] = {
      // Which arguments count is ParseOptions' rule (zub_options_test); here only that the
      // files chosen are the files written, under the upper-cased names.
      {{}, nullptr, "zub.log"},
      {{"-D"}, "Dupe.txt", "zub.log"},
      {{"-ddupes.lst"}, "DUPES.LST", "zub.log"},
      {{"-lrun.log"}, nullptr, "RUN.LOG"},
      {{"-Lrun.log", "-Dd.txt"}, "D.TXT", "RUN.LOG"},
  };
  for (const Case& c : cases) {
    NewBase();
    std::string what = ::testing::PrintToString(c.args);
    RunResult run = Zub(c.args);
    EXPECT_EQ(run.exitCode, 0) << what;
    std::vector<std::string> expected = {".run",        "a0",           "area.dat",
                                         c.log,         "maxfiles.idx", "maxfiles.old",
                                         "request.idx", kLockFileName};
    if (c.report) expected.push_back(c.report);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(Root()), expected) << what;
    std::vector<std::string> log = LogTexts(Get(c.log));
    ASSERT_FALSE(log.empty()) << what;
    EXPECT_EQ(log.front(), "# Begin") << what;
    if (c.report) {
      EXPECT_EQ(Get(c.report), kEmptyReport) << what;
    }
  }
}

TEST_F(ZubRunTest, ValuesAreFoundIgnoringCaseAndUsedWhole) {
  // -Lrun.log arrives as RUN.LOG and appends to the existing run.log; a directory written in
  // another case is found as well.
  Put("run.log", "earlier\n");
  Put("logs/deep/keep.txt", "");
  ASSERT_EQ(Zub({"-Lrun.log", "-dlogs/deep/report.txt"}).exitCode, 0);
  EXPECT_EQ(LogTexts(Get("run.log")).front(), "?earlier");
  EXPECT_EQ(LogTexts(Get("run.log"))[1], "# Begin");
  EXPECT_TRUE(Has("logs/deep/REPORT.TXT"));
  EXPECT_FALSE(Has("zub.log"));

  // A value far beyond 511 characters is used whole.
  std::string longDir(200, 'd');
  std::string value = longDir + "/" + longDir + "/" + longDir + "/" + std::string(100, 'f');
  MakeDir(Path(longDir + "/" + longDir + "/" + longDir));
  ASSERT_GT(value.size(), 600u);
  ASSERT_EQ(Zub({"-L" + value}).exitCode, 0);
  std::string upperName(100, 'F');
  EXPECT_TRUE(Has(longDir + "/" + longDir + "/" + longDir + "/" + upperName));
}

// Another run of the same user (its guard) or in the same board (the board's lock): the message
// on standard output, without a line end, exactly as ever; why on standard error, which cron
// mails; nothing touched.
TEST_F(ZubRunTest, SecondInstanceIsTurnedAway) {
  std::string runtime = Path(".run");
  MakeDir(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::string index = Get("maxfiles.idx");
  {
    EventSemaphore guard;
    ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &guard), 0);
    RunResult refused = Zub({"-D"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "Error can not running twice  !");
    EXPECT_EQ(ErrorOutput(),
              "zub: not run: another run of this user holds \\sem32\\zub (RC = 285), nothing "
              "touched\n");
    EXPECT_EQ(ListDir(Root()),
              (std::vector<std::string>{".run", "a0", "area.dat", "maxfiles.idx"}));
    EXPECT_EQ(Get("maxfiles.idx"), index);
  }
  {
    DirectoryLock lock;
    ASSERT_EQ(DosLockDirectory(Root().c_str(), &lock), kNoError);
    RunResult refused = Zub({"-D"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "Error can not running twice  !");
    EXPECT_EQ(ErrorOutput(),
              "zub: not run: another run holds the board (RC = 32), nothing touched\n");
    EXPECT_EQ(Get("maxfiles.idx"), index);
  }
  EXPECT_EQ(Zub().exitCode, 0);
}

// A board's lock that cannot be made is no second instance: exit code 2, its line on the console
// and the line of a failed run on standard error, nothing written.
TEST_F(ZubRunTest, LockThatCannotBeMadeIsNoSecondInstance) {
  struct Case {
    const char* what;
    const char* runtimeDir;  // nullptr: the board's own
    std::vector<std::string> left;
    const char* out;
    const char* error;
  } cases[] = {
      // A directory where the lock file should be.
      {"lock",
       nullptr,
       {".run", "a0", "area.dat", kLockFileName, "maxfiles.idx"},
       "Error Verzeichnis . sperren RC = 5\r\n",
       "zub: Error Verzeichnis . sperren RC = 5 (a directory); 1 problem, no run log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewBase();
    if (!c.runtimeDir) MakeDir(Path(kLockFileName));
    std::string index = Get("maxfiles.idx");
    RunOptions options = Options();
    if (c.runtimeDir) options.runtimeDir = c.runtimeDir;
    RunResult run = RunProgram(ZUB_BIN, {}, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(ErrorOutput(), c.error);
    EXPECT_EQ(ListDir(Root()), c.left);
    EXPECT_EQ(Get("maxfiles.idx"), index);
  }
}

// A directory that holds neither area.dat nor maxfiles.idx, in any case of their letters, is no
// board (zub typed in the wrong directory): refused before anything is made in it, with one line
// on standard error that names it. Either name makes a board that the run works on.
TEST(ZubNoBoard, IsRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* what;
    Files files;
    bool refused;
  } cases[] = {
      {"an empty directory", {}, true},
      {"other files only",
       {{"notes/area.dat", "x"}, {"maxfiles.old", IndexBytes({{"A.ZIP", 0, 0}})}},
       true},
      {"AREA.DAT alone", {{"AREA.DAT", AreaDatBytes({{"AREA0", "", ""}})}}, false},
      {"MaxFiles.Idx alone", {{"MaxFiles.Idx", ""}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board(c.files);
    const Files before = Snapshot(board.path(), Seen::kEntries);
    RunResult run = board.Run(ZUB_BIN, {"-D"});
    if (c.refused) {
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(board.Errors(), "zub: " + std::filesystem::canonical(board.path()).string() +
                                    " holds neither area.dat nor maxfiles.idx: no board, "
                                    "nothing done\n");
      EXPECT_EQ(Snapshot(board.path(), Seen::kEntries), before);
      EXPECT_TRUE(ListDir(board.runtime()).empty()) << "the guard was taken";
    } else {
      EXPECT_NE(run.out.find("Gesamtzahl der Files"), std::string::npos) << run.out;
      EXPECT_TRUE(board.Has("zub.log"));
    }
  }
}

// The guard cannot be denied: it lives in the first place that is the user's own (no runtime
// directory, as under cron, leads to the home; a home of another user to the temporary
// directory). Where another user took even the name there, the run goes on under the board's
// lock alone and says so in a "!" line of its log, exit code 0.
TEST_F(ZubRunTest, GuardWithoutAPlaceOfItsOwnStopsNoRun) {
  const std::string user = std::to_string(geteuid());
  if (FileExists("/run/user/" + user)) GTEST_SKIP() << "/run/user/" << user << " comes first";
  const std::string kNoPlace =
      "! Error Semaphore \\sem32\\zub kein eigenes Verzeichnis, weiter ohne";
  enum Where { kHome, kTemporary, kNowhere };
  struct Case {
    const char* what;
    bool homeOwn;         // the home is the user's own, else another user's (only as root)
    bool temporaryTaken;  // another user made sem32-<uid> in the temporary directory first
    Where where;          // where the guard lives
  } cases[] = {
      {"no runtime directory", true, false, kHome},
      {"home of another user", false, false, kTemporary},
      {"home of another user, name taken in the temporary directory", false, true, kNowhere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewBase();
    TempDir places;
    const std::string home = places / "home", tmp = places / "tmp";
    const std::string temporary = tmp + "/sem32-" + user;
    MakeDir(home);
    MakeDir(tmp);
    if (!c.homeOwn || c.temporaryTaken) {
      if (geteuid() != 0) continue;  // giving a directory away needs root
      if (!c.homeOwn) {
        ASSERT_EQ(chown(home.c_str(), geteuid() + 1, getegid()), 0);
      }
      if (c.temporaryTaken) {
        MakeDir(temporary);
        ASSERT_EQ(chown(temporary.c_str(), geteuid() + 1, getegid()), 0);
      }
    }
    RunOptions options = Options();
    options.environment = {"XDG_RUNTIME_DIR=", "HOME=" + home, "TMPDIR=" + tmp};
    const std::string index = Get("maxfiles.idx");
    const RunResult run = RunProgram(ZUB_BIN, {"-D"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Get("maxfiles.old"), index);
    const std::vector<std::string> log = LogTexts(Get("zub.log"));
    const bool told = std::find(log.begin(), log.end(), kNoPlace) != log.end();
    EXPECT_EQ(told, c.where == kNowhere);
    EXPECT_EQ(FileExists(home + "/.sem32"), c.where == kHome);
    EXPECT_TRUE(FileExists(temporary) == (c.where != kHome));
    if (FileExists(temporary)) {
      EXPECT_EQ(ListDir(temporary), std::vector<std::string>{});  // let go, or never used
    }
  }
}

TEST_F(ZubRunTest, LogLinesAndTotals) {
  Put("zub.log", "# 01.01.1999 00:00:00 Ende\n");
  RunResult run = Zub();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutSeconds(run.out),
            "Gesamtzahl der Files in der maxfiles.idx : 2\r\n"
            "Anzahl der Dupes                         : 0\r\n"
            "Benoetigte Zeit N Sekunden\r\n");
  std::string log = Get("zub.log");
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.back(), '\n');
  std::vector<std::string> texts = LogTexts(log);
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], "# Ende");
  EXPECT_EQ(texts[1], "# Begin");
  EXPECT_EQ(texts[2], "# Gesamtzahl der Files in der maxfiles.idx :      2");
  EXPECT_EQ(texts[3], "# Anzahl der Dupes                         :      0");
  EXPECT_TRUE(texts[4] == "# Benoetigte Zeit                          :      0 Sek." ||
              texts[4] == "# Benoetigte Zeit                          :      1 Sek.")
      << texts[4];
  EXPECT_EQ(texts[5], "# Ende");
}

TEST_F(ZubRunTest, LogFallsBackToZubLogAndRunsOnWithoutOne) {
  ASSERT_EQ(Zub({"-Lnowhere/run.log"}).exitCode, 0);
  EXPECT_EQ(LogTexts(Get("zub-fallback.log")).front(), "# Begin");
  EXPECT_FALSE(Has("nowhere"));

  // Neither path opens: the run still does its work and says so with exit code 2.
  NewBase();
  MakeDir(Path("zub-fallback.log"));
  RunResult run = Zub({"-Lnowhere/run.log"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find("Gesamtzahl der Files in der maxfiles.idx : 2"), std::string::npos);
  EXPECT_EQ(Get("request.idx"), IndexBytes({{"ONE.ZIP", 0, 0}, {"TWO.ZIP", 0, 1}}));
}

// Standard output keeps the totals alone; what failed goes to standard error in one line, where
// a journal or a cron mail shows it: nothing for a clean run, the count of problems and the log's
// path for a run that found some, and what failed it as well for a run that failed (not an
// entry's line told before, such as a faulty one's). A problem
// counts once, however many "!" lines tell it: a faulty entry (three lines, and the total's line),
// an entry whose record cannot be read (two lines in the rebuild, and two more each time the scan
// reads it as a duplicate), a file that fails.
TEST_F(ZubRunTest, FailuresReachStandardError) {
  enum Setup {
    kClean,
    kFilesDatMissing,
    kFaulty,
    kFaultyAndTorn,
    kUnreadableDuplicates,
    kNoAreaDat,
    kNoLog
  };
  struct Case {
    Setup setup;
    std::vector<std::string> args;
    int exitCode;
    const char* error;
  } cases[] = {
      {kClean, {}, 0, ""},
      // An entry without '.' whose files.dat is missing.
      {kFilesDatMissing, {}, 0, "zub: 1 problem, see zub.log\n"},
      {kFaulty, {}, 0, "zub: 3 problems, see zub.log\n"},
      // The same entries, and 8 bytes after the last whole one: the index is what failed.
      {kFaultyAndTorn,
       {},
       2,
       "zub: Error File   : maxfiles.idx endet mit 8 Bytes ohne ganzen Eintrag, behalten; 4 "
       "problems, see zub.log\n"},
      // Three entries of one name in an area without files.dat: 14 "!" lines.
      {kUnreadableDuplicates, {"-D"}, 0, "zub: 3 problems, see zub.log\n"},
      {kNoAreaDat,
       {"-Lrun.log"},
       2,
       "zub: Error File   : area.dat RC =   2 (no such file); 1 problem, see RUN.LOG\n"},
      {kNoLog,
       {},
       2,
       "zub: Error File   : zub-fallback.log RC =   5 (a directory); 1 problem, no run log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    NewBase();
    if (c.setup == kFilesDatMissing) {
      Put("maxfiles.idx", IndexBytes({{"ONE.ZIP", 0, 0}, {"README", 0, 1}}));
      std::remove(Path("a0/files.dat").c_str());
    }
    if (c.setup == kFaulty || c.setup == kFaultyAndTorn) {
      Put("a0/files.dat",
          FilesDatBytes(
              {{"ONE", kFlagNoFile}, {"TWO", kFlagNoFile}, {"THREE", kFlagNoFile}, {"FOUR"}}));
      Put("maxfiles.idx",
          IndexBytes({{"ONE", 0, 0}, {"TWO", 0, 1}, {"THREE", 0, 2}, {"FOUR", 0, 3}}) +
              (c.setup == kFaultyAndTorn ? "TORNTORN" : ""));
    }
    if (c.setup == kUnreadableDuplicates) {
      Put("maxfiles.idx", IndexBytes({{"README", 0, 0}, {"README", 0, 1}, {"README", 0, 2}}));
      std::remove(Path("a0/files.dat").c_str());
    }
    if (c.setup == kNoAreaDat) std::remove(Path("area.dat").c_str());
    if (c.setup == kNoLog) {
      MakeDir(Path("zub.log"));
      MakeDir(Path("zub-fallback.log"));
    }
    RunResult run = Zub(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.rfind("Gesamtzahl der Files in der maxfiles.idx : ", 0), 0u) << run.out;
    EXPECT_EQ(ErrorOutput(), c.error);
  }
}

// A pseudo-terminal whose slave side a run takes as its standard error, in raw mode so that
// the bytes the run writes arrive as they are. The slave stays open here as well, so that what
// the run wrote can still be read after it ended.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slavePath_ = ptsname(master_);
    slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) return;
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  // Everything written to the terminal so far.
  std::string Read() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(master_, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// On a terminal, standard error shows the run's progress on one line that each new text
// overwrites and that is erased before the totals; the line of a run's problems follows on a clean
// line. The first text is shown at once, the others at most every 0.1 s, so a short run shows its
// first one or two. Standard output is the same as without a terminal, and standard error that
// is a file or a pipe gets no progress at all.
TEST_F(ZubRunTest, ProgressOnATerminalOnly) {
  const std::string kTotals =
      "Gesamtzahl der Files in der maxfiles.idx : 2\r\n"
      "Anzahl der Dupes                         : 0\r\n";
  const std::string kClear = "\r\x1b[K";
  struct Case {
    const char* what;
    bool terminal;
    const char* index;  // "faulty": a third entry that the rebuild drops
    const char* after;  // what follows the erased line
  } cases[] = {
      {"a clean run", true, "", ""},
      {"a run with a problem", true, "faulty", "zub: 1 problem, see zub.log\n"},
      {"standard error a pipe", false, "faulty", "zub: 1 problem, see zub.log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewBase();
    if (std::string(c.index) == "faulty") {
      Put("a0/files.dat", FilesDatBytes({{"ONE.ZIP"}, {"TWO.ZIP"}, {"GONE", kFlagNoFile}}));
      Put("maxfiles.idx", IndexBytes({{"ONE.ZIP", 0, 0}, {"TWO.ZIP", 0, 1}, {"GONE", 0, 2}}));
    }
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    RunOptions options = Options();
    options.standardError = c.terminal ? terminal.slavePath() : kJoinedToOutput;
    RunResult run = RunProgram(ZUB_BIN, {}, options);
    EXPECT_EQ(run.exitCode, 0);
    if (!c.terminal) {
      // Standard output and standard error in one pipe: the totals, then the line.
      EXPECT_EQ(WithoutSeconds(run.out), kTotals +
                                             "Anzahl der fehlerhaften Eintraege        : 1\r\n" +
                                             "Benoetigte Zeit N Sekunden\r\n" + c.after);
      continue;
    }
    EXPECT_EQ(WithoutSeconds(run.out).rfind(kTotals, 0), 0u) << run.out;
    std::string shown = terminal.Read();
    // Each text in turn, then the erase, then what follows.
    const std::string first =
        "\rzub: 0/" + std::string(*c.index ? "3" : "2") + " entries tested\x1b[K";
    ASSERT_EQ(shown.rfind(first, 0), 0u) << shown;
    ASSERT_TRUE(shown.ends_with(kClear + c.after)) << shown;
    std::string between =
        shown.substr(first.size(), shown.size() - first.size() - kClear.size() - strlen(c.after));
    const std::string scan = "\rzub: 0/1 pairs written\x1b[K";
    EXPECT_TRUE(between.empty() || between == scan) << between;
  }
}

// A console that cannot be written fails the run with exit code 2 and a "!" line before the log's
// last line; the run's files are written all the same.
TEST_F(ZubRunTest, ConsoleThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* standardOutput;  // "-": closed
    const char* line;            // the start of the line that tells of it
    const char* error;           // on standard error: the console, told twice, is one problem
  } cases[] = {
      {"/dev/full", "! Error Stdout : Konsole schreiben RC = 112",
       "zub: Error Stdout : Konsole schreiben RC = 112 (disk full); 1 problem, see zub.log\n"},
      {"-", "! Error Stdout : Konsole schreiben RC = ",
       "zub: Error Stdout : Konsole schreiben RC =   6 (not open); 1 problem, see zub.log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standardOutput);
    NewBase();
    RunOptions options = Options();
    options.standardOutput = c.standardOutput;
    RunResult run = RunProgram(ZUB_BIN, {"-D"}, options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Get("request.idx"), IndexBytes({{"ONE.ZIP", 0, 0}, {"TWO.ZIP", 0, 1}}));
    EXPECT_EQ(Get("Dupe.txt"), kEmptyReport);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front(), "# Begin");
    EXPECT_EQ(log[log.size() - 2].substr(0, std::string(c.line).size()), c.line);
    EXPECT_EQ(log.back(), "# Ende");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l[0] == '!'; }), 1);
    EXPECT_EQ(ErrorOutput(), c.error);
  }
}

// Standard error names the cause of a failure in words beside its code: the errno that the
// failing call met travels with the code to the line, so that a board the user may not write and
// a read-only file system, both code 5, are told apart. The test builds fail the first rename
// (of a file zub replaces, or garno's new file's) with the errno of each case.
TEST_F(ZubRunTest, StandardErrorNamesTheCauseInWords) {
  struct Case {
    const char* binary;
    std::vector<std::string> args;
    int error;
    const char* start;  // of the line on standard error
    const char* end;
  } cases[] = {
      {ZUB_FAULTS_BIN,
       {},
       EACCES,
       "zub: Error File   : ",
       " RC =   5 (permission denied); 1 problem, see zub.log\n"},
      {ZUB_FAULTS_BIN,
       {},
       EROFS,
       "zub: Error File   : ",
       " RC =   5 (read-only file system); 1 problem, see zub.log\n"},
      {ZUB_FAULTS_BIN,
       {},
       EDQUOT,
       "zub: Error File   : ",
       " RC = 112 (disk quota exceeded); 1 problem, see zub.log\n"},
      {GARNO_FAULTS_BIN,
       {"a0/files.dat"},
       EACCES,
       "garno: a0/files.dat not changed: ",
       "permission denied (RC = 5)\n"},
      {GARNO_FAULTS_BIN,
       {"a0/files.dat"},
       EROFS,
       "garno: a0/files.dat not changed: ",
       "read-only file system (RC = 5)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.binary) + " " + std::to_string(c.error));
    NewBase();
    Put("a0/files.dat", FilesDatBytes({{"ONE.ZIP", 0x0041}, {"TWO.ZIP", 0x0041}}));
    const std::string before = Get("a0/files.dat");
    RunOptions options = Options();
    options.environment = {"FB_FAULT=renameat2 1 " + std::to_string(c.error)};
    RunResult run = RunProgram(c.binary, c.args, options);
    EXPECT_NE(run.exitCode, 0);
    const std::string error = ErrorOutput();
    EXPECT_TRUE(error.starts_with(c.start) && error.ends_with(c.end)) << error;
    EXPECT_EQ(Get("a0/files.dat"), before);
  }
}

// request.idx and the report are replaced whole by a rename. A trusted link at the name (the
// running user's) is followed: the file it leads to is replaced, in its own directory, and the
// link stays. The new files, and a run log the run creates, take maxfiles.idx's permission bits
// and group, however open the files they replace were.
TEST_F(ZubRunTest, OutputsReplacedWholeFollowTrustedLinksAndTakeTheIndexBits) {
  NewBase();
  MakeDir(Path("kept"));
  Put("kept/request.idx", "earlier");
  ASSERT_EQ(symlink("kept/request.idx", Path("request.idx").c_str()), 0);
  Put("Dupe.txt", "earlier report\n");
  ASSERT_EQ(chmod(Path("Dupe.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("kept/request.idx").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("maxfiles.idx").c_str(), 0640), 0);
  struct stat index;
  ASSERT_EQ(stat(Path("maxfiles.idx").c_str(), &index), 0);
  ASSERT_EQ(Zub({"-D"}).exitCode, 0);
  struct stat link;
  ASSERT_EQ(lstat(Path("request.idx").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(Get("kept/request.idx"), IndexBytes({{"ONE.ZIP", 0, 0}, {"TWO.ZIP", 0, 1}}));
  EXPECT_EQ(Get("Dupe.txt"), kEmptyReport);
  EXPECT_EQ(ListDir(Path("kept")), std::vector<std::string>{"request.idx"});
  for (const char* name : {"kept/request.idx", "Dupe.txt", "zub.log"}) {
    struct stat made;
    ASSERT_EQ(stat(Path(name).c_str(), &made), 0) << name;
    EXPECT_EQ(made.st_mode & 07777, 0640u) << name;
    EXPECT_EQ(made.st_gid, index.st_gid) << name;
  }
}

// A -D or -L value that leads to one of the base's own files, or to the run's other output, is
// a path that cannot be opened: the output goes to its fall-back, and when that collides too,
// it is not written (exit code 2). The base's files stay byte for byte as the run before left
// them, whatever case, path or link the value takes.
TEST_F(ZubRunTest, OutputsNeverLandOnTheBaseFiles) {
  const std::vector<std::string> kBaseFiles = {"area.dat", "a0/files.dat", "maxfiles.idx",
                                               "maxfiles.old", "request.idx"};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> links;  // symbolic link -> its target, made first
    const char* removed;                       // a base file removed before the run
    const char* log;                           // where the run log goes; nullptr: nowhere
    const char* report;                        // where the report goes; nullptr: nowhere
    int exitCode;
    const char* absent;     // a file the run must not leave behind
    const char* errorLine;  // a line the log must hold
  } cases[] = {
      {{"-Dmaxfiles.idx"}, {}, nullptr, "zub.log", "Dupe.txt", 0, "MAXFILES.IDX"},
      {{"-DMAXFILES.IDX"}, {}, nullptr, "zub.log", "Dupe.txt", 0, "MAXFILES.IDX"},
      {{"-Lmaxfiles.idx"}, {}, nullptr, "zub-fallback.log", nullptr, 0, "zub.log"},
      {{"-Drequest.idx"}, {}, nullptr, "zub.log", "Dupe.txt", 0, "REQUEST.IDX"},
      {{"-Dzub.log"}, {}, nullptr, "zub.log", "Dupe.txt", 0, "ZUB.LOG"},
      {{"-Dlink.idx"}, {{"link.idx", "maxfiles.idx"}}, nullptr, "zub.log", "Dupe.txt", 0, nullptr},
      {{"-Llink.idx"},
       {{"link.idx", "maxfiles.idx"}},
       nullptr,
       "zub-fallback.log",
       nullptr,
       0,
       nullptr},
      {{"-Lmaxfiles.old", "-Darea.dat"}, {}, nullptr, "zub-fallback.log", "Dupe.txt", 0, nullptr},
      {{"-La0/../request.idx"}, {}, nullptr, "zub-fallback.log", nullptr, 0, nullptr},
      // A base file that is missing would find the new log by its name in another case.
      {{"-Lrequest.idx"}, {}, "request.idx", "zub-fallback.log", nullptr, 0, "REQUEST.IDX"},
      {{"-Lx.log", "-Dx.log"}, {}, nullptr, "X.LOG", "Dupe.txt", 0, nullptr},
      // The fall-back collides as well.
      {{"-Ldupe.txt", "-D"},
       {},
       nullptr,
       "DUPE.TXT",
       nullptr,
       2,
       nullptr,
       "! Error File   : Dupe.txt RC =   5"},
      {{"-Lmaxfiles.idx"},
       {{"zub-fallback.log", "maxfiles.idx"}},
       nullptr,
       nullptr,
       nullptr,
       2,
       nullptr},
  };
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    NewBase();
    ASSERT_EQ(Zub().exitCode, 0);
    std::remove(Path("zub.log").c_str());
    std::map<std::string, std::string> before;
    for (const std::string& name : kBaseFiles) before[name] = Get(name);
    if (c.removed) std::remove(Path(c.removed).c_str());
    for (const auto& [link, target] : c.links)
      ASSERT_EQ(symlink(target.c_str(), Path(link).c_str()), 0);

    RunResult run = Zub(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << what;
    for (const std::string& name : kBaseFiles) EXPECT_EQ(Get(name), before[name]) << what << name;
    if (c.log) {
      std::vector<std::string> log = LogTexts(Get(c.log));
      ASSERT_GE(log.size(), 2u) << what;
      EXPECT_EQ(log.front(), "# Begin") << what;
      EXPECT_EQ(log.back(), "# Ende") << what;
      EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l[0] == '?'; }), 0)
          << what;
      if (c.errorLine) {
        EXPECT_NE(std::find(log.begin(), log.end(), c.errorLine), log.end()) << what;
      }
    }
    if (c.report) {
      EXPECT_EQ(Get(c.report), kEmptyReport) << what;
    }
    if (c.absent) {
      std::vector<std::string> names = ListDir(Root());
      EXPECT_EQ(std::count(names.begin(), names.end(), c.absent), 0) << what;
    }
  }
}

}  // namespace
