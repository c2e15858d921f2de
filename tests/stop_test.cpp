// A stop (SIGTERM from the service manager, Ctrl-C, a closed terminal) is a clean end: the test
// builds send the signal at a chosen call (tests/hooks/live_hooks.cpp), in the middle of zub's
// rebuild or scan and of garno's pass. The run then leaves every output old or new and whole,
// removes its scratch files, says in its log and on standard error which signal stopped it and
// ends with its failure code; a second signal ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

// A base whose rebuild tests a first block of 4096 entries (the first a faulty one) in a0/, and
// whose scan then reads the duplicates' records in a1/LIST.dat, a name of its own for the hook.
// It holds what the board kept of an earlier run: request.idx and the report.
struct StopBase {
  std::string index;
  Files files;

  StopBase() {
    std::vector<EntrySpec> entries = {{"NOFILE", 0, 0}};
    for (uint16_t i = 1; entries.size() < 5000; ++i)
      entries.push_back({Format("N%05u", unsigned{i}), 0, 1});
    entries.push_back({"DUP.ZIP", 1, 0});
    entries.push_back({"DUP.ZIP", 1, 1});
    entries.push_back({"LAST.ZIP", 1, 0});
    index = IndexBytes(entries);
    files = {
        {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", "a1/LIST.BBS"}})},
        {"a0/files.dat",
         FilesDatBytes({{"NOFILE", kFlagNoFile}, {"N00001", 0x0041, DosDate::From(1, 1, 2001)}})},
        {"a1/LIST.dat", FilesDatBytes({{"DUP.ZIP", 0x0041, DosDate::From(1, 1, 2001)},
                                       {"DUP.ZIP", 0x0041, DosDate::From(2, 1, 2001)}})},
        {"maxfiles.idx", index},
        {"request.idx", IndexBytes({{"EARLIER.ZIP", 1, 0}})},
        {"Dupe.txt", "the report of an earlier run\n"},
    };
  }
};

// Names the runs must not leave behind: their scratch files.
void ExpectNoScratch(const Board& board) {
  for (const std::string& name : ListDir(board.path()))
    EXPECT_NE(name.rfind("maxfiles.t", 0), 0u) << name << " left behind";
}

TEST(Stop, ZubEndsBetweenEntriesAndLeavesItsOutputsAsTheyWere) {
  struct Case {
    const char* what;
    const char* at;  // the file at whose first open the signal comes
    int signal;
    bool replaced;  // maxfiles.idx is the new index: the stop came after the rebuild
    bool twice;     // sent twice at once, as timeout(1) signals the process and its group
  } cases[] = {
      {"SIGTERM in the rebuild's tests", "files.dat", SIGTERM, false, false},
      {"SIGINT in the rebuild's tests", "files.dat", SIGINT, false, false},
      {"SIGTERM in the scan", "LIST.dat", SIGTERM, true, false},
      {"SIGHUP in the scan", "LIST.dat", SIGHUP, true, false},
      {"SIGTERM twice at once in the rebuild's tests", "files.dat", SIGTERM, false, true},
  };
  const StopBase base;
  const Board whole(base.files);
  ASSERT_EQ(whole.Run(ZUB_BIN, {"-D"}).exitCode, 0);
  const std::string rebuilt = whole.Get("maxfiles.idx");
  ASSERT_NE(rebuilt, base.index);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board(base.files);
    const RunResult run = board.Run(ZUB_FAULTS_BIN, {"-D"},
                                    {Format("FB_HOOK_AT=%s", c.at), "FB_HOOK_CALL=openat",
                                     c.twice ? Format("FB_HOOK_SIGNAL=%d,%d", c.signal, c.signal)
                                             : Format("FB_HOOK_SIGNAL=%d", c.signal)});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(board.Get("maxfiles.idx"), c.replaced ? rebuilt : base.index);
    EXPECT_EQ(board.Get("maxfiles.old"), base.index);
    EXPECT_EQ(board.Get("request.idx"), base.files.at("request.idx"));
    EXPECT_EQ(board.Get("Dupe.txt"), base.files.at("Dupe.txt"));
    ExpectNoScratch(board);
    // The signal named, then the closing lines; the totals on the console as ever.
    const char* name = c.signal == SIGTERM ? "SIGTERM" : c.signal == SIGINT ? "SIGINT" : "SIGHUP";
    const std::string line = Format("Error Signal : %s, Lauf abgebrochen", name);
    const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
    ASSERT_GE(log.size(), 5u);
    EXPECT_TRUE(HasLine(log, "! " + line));
    EXPECT_EQ(log[log.size() - 2].substr(0, 17), "# Benoetigte Zeit");
    EXPECT_EQ(log.back(), "# Ende");
    EXPECT_NE(run.out.find("Benoetigte Zeit "), std::string::npos) << run.out;
    const std::string error = board.Errors();
    EXPECT_EQ(error.rfind("zub: " + line + " (stopped by a signal); ", 0), 0u) << error;
    // The next run finds everything as a run that was never stopped left it.
    EXPECT_EQ(board.Run(ZUB_BIN, {"-D"}).exitCode, 0);
    EXPECT_EQ(board.Get("request.idx"), whole.Get("request.idx"));
    EXPECT_EQ(board.Get("Dupe.txt"), whole.Get("Dupe.txt"));
  }
}

TEST(Stop, ASecondSignalEndsZubAtOnce) {
  const StopBase base;
  const Board board(base.files);
  const RunResult run = board.Run(ZUB_FAULTS_BIN, {"-D"},
                                  {"FB_HOOK_AT=LIST.dat", "FB_HOOK_CALL=openat",
                                   Format("FB_HOOK_SIGNAL=%d,%d", SIGTERM, SIGINT)});
  EXPECT_EQ(run.exitCode, 128 + SIGINT);
  EXPECT_EQ(board.Get("request.idx"), base.files.at("request.idx"));
  EXPECT_EQ(board.Get("Dupe.txt"), base.files.at("Dupe.txt"));
  // What it left unfinished, the next run removes.
  EXPECT_EQ(board.Run(ZUB_BIN, {"-D"}).exitCode, 0);
  ExpectNoScratch(board);
}

// garno stopped before its rename leaves the input as it was and no new file; stopped after it,
// it finishes what the replace began.
TEST(Stop, GarnoLeavesItsInputOrFinishesTheReplace) {
  std::vector<RecordSpec> records;
  for (uint32_t i = 0; i < 5000; ++i)
    records.push_back({Format("F%u.ZIP", i), i % 2 ? uint16_t{0x0041} : uint16_t{0x0043}});
  const std::string input = FilesDatBytes(records);  // more than one block of the pass
  const Board whole({{"files.dat", input}});
  ASSERT_EQ(whole.Run(GARNO_BIN, {"files.dat"}).exitCode, 0);
  const std::string converted = whole.Get("files.dat");
  struct Case {
    const char* what;
    std::vector<std::string> hook;
    int exitCode;
    bool replaced;
  } cases[] = {
      {"in its pass",
       {"FB_HOOK_AT=files.new", "FB_HOOK_CALL=openat", Format("FB_HOOK_SIGNAL=%d", SIGTERM)},
       95,
       false},
      {"after its rename",
       {"FB_HOOK_AT=files.dat", "FB_HOOK_CALL=rename", "FB_HOOK_AFTER=1",
        Format("FB_HOOK_SIGNAL=%d", SIGTERM)},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board({{"files.dat", input}});
    const RunResult run = board.Run(GARNO_FAULTS_BIN, {"files.dat"}, c.hook);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(board.Get("files.dat"), c.replaced ? converted : input);
    EXPECT_EQ(ListDir(board.path()), std::vector<std::string>{"files.dat"});
    if (!c.replaced) {
      EXPECT_TRUE(
          run.out.ends_with("Error File files.dat nicht geaendert, abgebrochen durch SIGTERM RC = "
                            "95\r\n"))
          << run.out;
      EXPECT_EQ(board.Errors(), "garno: files.dat not changed: stopped by SIGTERM (RC = 95)\n");
    } else {
      EXPECT_EQ(board.Errors(), "");
    }
  }
}

}  // namespace
