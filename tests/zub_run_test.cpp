// zub's command line, single-instance guard, run log and totals.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "common/os.h"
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

TEST_F(ZubRunTest, SecondInstanceIsTurnedAway) {
  std::string runtime = Path(".run");
  MakeDir(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  HEV guard = nullptr;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &guard), 0);
  std::string index = Get("maxfiles.idx");
  RunResult refused = Zub({"-D"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "Error can not running twice  !");
  EXPECT_EQ(ListDir(Root()), (std::vector<std::string>{".run", "a0", "area.dat", "maxfiles.idx"}));
  EXPECT_EQ(Get("maxfiles.idx"), index);

  DosCloseEventSem(guard);
  EXPECT_EQ(Zub().exitCode, 0);
}

// The guard cannot be denied: it lives in the first place that is the user's own (no runtime
// directory, as under cron, leads to the home; a home of another user to the temporary
// directory). Where another user took even the name there, the run goes on under the board's
// lock alone and says so in a "!" line of its log, exit code 0.
TEST_F(ZubRunTest, GuardWithoutAPlaceOfItsOwnStopsNoRun) {
  const std::string user = std::to_string(geteuid());
  if (FileExists("/run/user/" + user)) GTEST_SKIP() << "/run/user/" << user << " comes first";
  const std::string kNoPlace = "! Error Semaphore \\sem32\\zub kein eigenes Verzeichnis, weiter ohne";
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
  EXPECT_EQ(LogTexts(Get("Zub.log")).front(), "# Begin");
  EXPECT_FALSE(Has("nowhere"));

  // Neither path opens: the run still does its work and says so with exit code 2.
  NewBase();
  MakeDir(Path("Zub.log"));
  RunResult run = Zub({"-Lnowhere/run.log"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find("Gesamtzahl der Files in der maxfiles.idx : 2"), std::string::npos);
  EXPECT_EQ(Get("request.idx"), IndexBytes({{"ONE.ZIP", 0, 0}, {"TWO.ZIP", 0, 1}}));
}

// Standard output keeps the totals alone; what failed goes to standard error in one line, where
// a journal or a cron mail shows it: nothing for a clean run, the count of "!" lines and the
// log's path for a run that logged them, and the first failure as well for a run that failed.
TEST_F(ZubRunTest, FailuresReachStandardError) {
  enum Setup { kClean, kFilesDatMissing, kNoBase, kNoLog };
  struct Case {
    Setup setup;
    std::vector<std::string> args;
    int exitCode;
    const char* error;
  } cases[] = {
      {kClean, {}, 0, ""},
      // An entry without '.' whose files.dat is missing: two "!" lines.
      {kFilesDatMissing, {}, 0, "zub: 2 problems, see zub.log\n"},
      {kNoBase,
       {"-Lrun.log"},
       2,
       "zub: Error File   : area.dat RC =   2; 2 problems, see RUN.LOG\n"},
      {kNoLog, {}, 2, "zub: Error File   : Zub.log RC =   5; 0 problems, no run log\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    if (c.setup == kNoBase)
      NewEmptyBase();
    else
      NewBase();
    if (c.setup == kFilesDatMissing) {
      Put("maxfiles.idx", IndexBytes({{"ONE.ZIP", 0, 0}, {"README", 0, 1}}));
      std::remove(Path("a0/files.dat").c_str());
    }
    if (c.setup == kNoLog) {
      MakeDir(Path("zub.log"));
      MakeDir(Path("Zub.log"));
    }
    RunResult run = Zub(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.rfind("Gesamtzahl der Files in der maxfiles.idx : ", 0), 0u) << run.out;
    EXPECT_EQ(ErrorOutput(), c.error);
  }
}

// A console that cannot be written fails the run with exit code 2 and a "!" line before the log's
// last line; the run's files are written all the same.
TEST_F(ZubRunTest, ConsoleThatCannotBeWrittenFailsTheRun) {
  struct Case {
    const char* standardOutput;  // "-": closed
    const char* line;            // the start of the line that tells of it
  } cases[] = {
      {"/dev/full", "! Error Stdout : Konsole schreiben RC = 112"},
      {"-", "! Error Stdout : Konsole schreiben RC = "},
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
      {{"-Lmaxfiles.idx"}, {}, nullptr, "Zub.log", nullptr, 0, "zub.log"},
      {{"-Drequest.idx"}, {}, nullptr, "zub.log", "Dupe.txt", 0, "REQUEST.IDX"},
      {{"-Dzub.log"}, {}, nullptr, "zub.log", "Dupe.txt", 0, "ZUB.LOG"},
      {{"-Dlink.idx"}, {{"link.idx", "maxfiles.idx"}}, nullptr, "zub.log", "Dupe.txt", 0, nullptr},
      {{"-Llink.idx"}, {{"link.idx", "maxfiles.idx"}}, nullptr, "Zub.log", nullptr, 0, nullptr},
      {{"-Lmaxfiles.old", "-Darea.dat"}, {}, nullptr, "Zub.log", "Dupe.txt", 0, nullptr},
      {{"-La0/../request.idx"}, {}, nullptr, "Zub.log", nullptr, 0, nullptr},
      // A base file that is missing would find the new log by its name in another case.
      {{"-Lrequest.idx"}, {}, "request.idx", "Zub.log", nullptr, 0, "REQUEST.IDX"},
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
      {{"-Lmaxfiles.idx"}, {{"Zub.log", "maxfiles.idx"}}, nullptr, nullptr, nullptr, 2, nullptr},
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
