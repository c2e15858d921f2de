// zub's duplicate scan, request.idx, and the duplicate report written on the second thread.
#include <algorithm>

#include "common/support/format.h"
#include "tests/support/zub_fixture.h"

namespace {

// Starts the second line of each record in the expected reports: 32 blanks, then the area's
// files.bbs path. For an area without a list nothing follows the blanks.
const std::string kBlank32(32, ' ');

// Area 0 keeps its files.dat in its download directory; area 1 has a files.bbs list, and its
// files.dat is there only when a test writes it.
class ZubScanTest : public ZubTest {
 protected:
  // An entry's area number is its position in this table, so 0 and 1 are areas here, and tests use
  // numbers such as 5 and 9 for entries whose area does not exist. No files.dat is written here,
  // so until a test puts one in place, reading a record of either area fails.
  ZubScanTest()
      : ZubTest({{"area.dat", AreaDatBytes({{"AREA0", "dl/a0/", ""},
                                            {"EIGHTCHR", "dl/a1/", "lists/a1/files.bbs"}})}}) {}
};

DosDate Day(unsigned day, unsigned month, unsigned year) {
  return DosDate::From(day, month, year);
}

// Each case runs on a fresh base and is checked four ways: the bytes of request.idx, the sum of
// kept and dropped entries, the printed count and the exact "!" lines. Only neighbouring entries
// with equal names form a group. The newest date wins, the later entry wins a tie, and a record
// that cannot be read competes with date 0, so it loses to a dated one.
TEST_F(ZubScanTest, RequestIndexHoldsOneEntryPerName) {
  // By age the order is d1, d3, d2. In "run in the middle" the BETA.ZIP records have the dates d1,
  // d2, d3, so the newest is the middle one. The expected entry 2 would be missed by a scan that
  // simply kept the first or the last of a group.
  const DosDate d1 = Day(2, 5, 2000), d2 = Day(5, 5, 2000), d3 = Day(3, 5, 2000);
  struct Case {
    const char* what;
    std::vector<DosDate> dates;    // records 0, 1, 2 of area 0's files.dat
    std::vector<EntrySpec> index;  // maxfiles.idx
    std::vector<size_t> request;   // which of those entries request.idx holds, in order
    // Entries left out of request.idx, not groups: three equal names count as 2.
    unsigned dupes;
    std::vector<std::string> errors;  // the "!" lines of the run
  } cases[] = {
      {"empty index", {}, {}, {}, 0},
      {"one entry", {d1}, {{"A.ZIP", 0, 0}}, {0}, 0},
      {"two names", {d1}, {{"A.ZIP", 0, 0}, {"B.ZIP", 0, 0}}, {0, 1}, 0},
      {"two equal, second newer", {d1, d2}, {{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}}, {1}, 1},
      {"two equal, first newer", {d2, d1}, {{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}}, {0}, 1},
      {"equal dates keep the later",
       {d1, d1, d1},
       {{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}, {"A.ZIP", 0, 2}},
       {2},
       2},
      {"run in the middle",
       {d1, d2, d3},
       {{"ALPHA.ZIP", 0, 0},
        {"BETA.ZIP", 0, 0},
        {"BETA.ZIP", 0, 1},
        {"BETA.ZIP", 0, 2},
        {"GAMMA.ZIP", 0, 0}},
       {0, 2, 4},
       2},
      {"year beats day",
       {Day(1, 1, 2001), Day(31, 12, 2000)},
       {{"Y.ZIP", 0, 0}, {"Y.ZIP", 0, 1}},
       {0},
       1},
      {"case differs", {d1}, {{"a.zip", 0, 0}, {"A.ZIP", 0, 0}}, {0, 1}, 0},
      {"not adjacent", {d1}, {{"A.ZIP", 0, 0}, {"B.ZIP", 0, 0}, {"A.ZIP", 0, 0}}, {0, 1, 2}, 0},
      {"equal up to the zero byte",
       {d2, d1},
       {{std::string("S.ZIP\0ab", 8), 0, 0}, {std::string("S.ZIP\0cd", 8), 0, 1}},
       {0},
       1},
      {"first side does not open",
       {Day(1, 1, 1990)},
       {{"F.ZIP", 1, 0}, {"F.ZIP", 0, 0}, {"G.ZIP", 0, 0}},
       {1, 2},
       1,
       {"! Dupefile   : F.ZIP       ", "! Error open : lists/a1/files.dat RC =   3"}},
      {"second side does not open",
       {Day(1, 1, 1990)},
       {{"F.ZIP", 0, 0}, {"F.ZIP", 1, 0}},
       {0},
       1,
       {"! Dupefile   : F.ZIP       ", "! Error open : lists/a1/files.dat RC =   3"}},
      {"neither side opens",
       {},
       {{"F.ZIP", 1, 0}, {"F.ZIP", 9, 0}},
       {1},
       1,
       {"! Dupefile   : F.ZIP       ", "! Error open : lists/a1/files.dat RC =   3",
        "! Dupefile   : F.ZIP       ", "! Error open :  RC =   3"}},
      {"record past the end counts as date 0",
       {d1},
       {{"P.ZIP", 0, 0}, {"P.ZIP", 0, 4}},
       {0},
       1,
       {"! Dupefile   : P.ZIP       ", "! Error open : dl/a0/files.dat RC =  38"}},
  };
  for (const Case& c : cases) {
    NewBase();
    std::vector<RecordSpec> records;
    // All records are called X whatever the index calls them, so these cases also show that
    // grouping goes by the entry's name and takes only the date from the record.
    for (DosDate date : c.dates) records.push_back({"X", 0, date});
    // A case without dates leaves area 0 without a files.dat.
    if (!records.empty()) Put("dl/a0/files.dat", FilesDatBytes(records));
    Put("maxfiles.idx", IndexBytes(c.index));
    RunResult run = Zub({"-D"});
    // A record that cannot be read while duplicates are compared is logged, but it does not fail
    // the run.
    EXPECT_EQ(run.exitCode, 0) << c.what;
    std::vector<EntrySpec> expected;
    for (size_t i : c.request) expected.push_back(c.index[i]);
    EXPECT_EQ(Get("request.idx"), IndexBytes(expected)) << c.what;
    // An index entry takes 16 bytes. In "run in the middle" request.idx has 48 bytes, so 3 kept
    // and 2 dupes make up the 5 entries of the index.
    EXPECT_EQ(Get("request.idx").size() / 16 + c.dupes, c.index.size()) << c.what;
    // The line end is part of the searched text, so an expected 1 does not match a printed 12.
    EXPECT_NE(run.out.find("Anzahl der Dupes                         : " + std::to_string(c.dupes) +
                           "\r\n"),
              std::string::npos)
        << c.what;
    // The whole list is compared, so a case that names no errors also requires that the run logged
    // none.
    std::vector<std::string> errors;
    for (const std::string& line : Log())
      if (line[0] == '!') errors.push_back(line);
    EXPECT_EQ(errors, c.errors) << c.what;
  }
}

TEST_F(ZubScanTest, ReportListsEachGroupOnceWithRecordsAsRead) {
  // The first record's name is in lower case while the index has DUP.ZIP: the group's heading in
  // the report comes from the record. The second record's 12345 and 123456789 are one digit wider
  // than their columns of 4 and 8, and the row must grow instead of cutting them.
  Put("dl/a0/files.dat", FilesDatBytes({{"dup.zip", 0, Day(1, 1, 2001), 5, 1000},
                                        {"DUP.ZIP", 0, Day(2, 1, 2001), 12345, 123456789}}));
  // The newest record is the middle one, 15.06.2000, so request.idx must take entry 1 of the
  // three. The zeros of the first record must be printed as 0, and 9999 and 12345678 just fill
  // their columns.
  Put("lists/a1/files.dat", FilesDatBytes({{"TRI.ZIP", 0, Day(31, 12, 1999), 0, 0},
                                           {"TRI.ZIP", 0, Day(15, 6, 2000), 7, 42},
                                           {"TRI.ZIP", 0, Day(1, 3, 2000), 9999, 12345678}}));
  Put("maxfiles.idx", IndexBytes({{"DUP.ZIP", 0, 0},
                                  {"DUP.ZIP", 0, 1},
                                  {"TRI.ZIP", 1, 0},
                                  {"TRI.ZIP", 1, 1},
                                  {"TRI.ZIP", 1, 2}}));
  RunResult run = Zub({"-D"});
  ASSERT_EQ(run.exitCode, 0);
  // The three TRI.ZIP entries form two neighbouring pairs, yet the middle record is listed once
  // and the name heads the group once. An empty line ends each group.
  EXPECT_EQ(Get("Dupe.txt"), kReportHeader +
                                 "\n"
                                 "dup.zip\n"
                                 "01.01.2001  AREA0    5     1000 dl/a0/\n" +
                                 kBlank32 +
                                 "\n"
                                 "02.01.2001  AREA0 12345 123456789 dl/a0/\n" +
                                 kBlank32 +
                                 "\n"
                                 "\n"
                                 "TRI.ZIP\n"
                                 "31.12.1999 EIGHTCHR    0        0 dl/a1/\n" +
                                 kBlank32 +
                                 "lists/a1/files.bbs\n"
                                 "15.06.2000 EIGHTCHR    7       42 dl/a1/\n" +
                                 kBlank32 +
                                 "lists/a1/files.bbs\n"
                                 "01.03.2000 EIGHTCHR 9999 12345678 dl/a1/\n" +
                                 kBlank32 + "lists/a1/files.bbs\n\n");
  EXPECT_EQ(Get("request.idx"), IndexBytes({{"DUP.ZIP", 0, 1}, {"TRI.ZIP", 1, 1}}));
}

TEST_F(ZubScanTest, ReportShowsRecordThatCannotBeHadUnderItsEntryName) {
  Put("dl/a0/files.dat", FilesDatBytes({{"LOST.ZIP", 0, Day(3, 3, 2003), 1, 2}}));
  // Area 5 does not exist, so the first of the pair has no record to take a name from, and the
  // heading must come from the index entry.
  Put("maxfiles.idx", IndexBytes({{"LOST.ZIP", 5, 0}, {"LOST.ZIP", 0, 0}}));
  ASSERT_EQ(Zub({"-D"}).exitCode, 0);
  // A missing record prints as zeros with an empty area and path. The 11 blanks are a separator,
  // the empty area column of 6, another separator and 3 blanks of padding before the 0.
  EXPECT_EQ(Get("Dupe.txt"), kReportHeader + "\nLOST.ZIP\n00.00.1980" + std::string(11, ' ') + "0" +
                                 std::string(8, ' ') + "0 \n" + kBlank32 +
                                 "\n03.03.2003  AREA0    1        2 dl/a0/\n" + kBlank32 + "\n\n");
}

TEST_F(ZubScanTest, ReportPathFallsBackAndIsLeftAloneWithoutD) {
  Put("dl/a0/files.dat", FilesDatBytes({{"X"}}));
  Put("maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}}));
  // A marker the run without -D must leave alone; the second run, with -D, must replace it.
  Put("Dupe.txt", "earlier report");
  ASSERT_EQ(Zub().exitCode, 0);
  EXPECT_EQ(Get("Dupe.txt"), "earlier report");

  // The directory in this path does not exist. The report goes to Dupe.txt in the base instead,
  // and the directory is not created.
  ASSERT_EQ(Zub({"-Dnowhere/dupes.txt"}).exitCode, 0);
  EXPECT_EQ(Get("Dupe.txt"), kEmptyReport);
  EXPECT_FALSE(Has("nowhere"));
}

TEST_F(ZubScanTest, UnwritableRequestIndexOrReportFailsTheRunButNotTheScan) {
  struct Case {
    std::vector<std::string> args;
    const char* blocker;
    const char* line;
  } cases[] = {
      {{}, "request.idx", "! Error File   : request.idx RC =   5"},
      {{"-Dnowhere/x.txt"}, "Dupe.txt", "! Error File   : Dupe.txt RC =   5"},
  };
  for (const Case& c : cases) {
    NewBase();
    // The two entries of A.ZIP are one duplicate. B.ZIP points into area 1, which has no files.dat
    // here, but it has no neighbour of the same name to be compared with.
    Put("dl/a0/files.dat", FilesDatBytes({{"X", 0, Day(1, 1, 2000)}, {"X", 0, Day(2, 1, 2000)}}));
    Put("maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}, {"B.ZIP", 1, 0}}));
    // A directory under the output's name keeps the run from putting a file there, even as root,
    // whom file permissions would not stop. In the second case the path given with -D fails first,
    // and its fallback Dupe.txt is the blocked name.
    MakeDir(Path(c.blocker));
    RunResult run = Zub(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.line;
    // The count is still printed in full, so the scan went through to its end although an output
    // failed.
    EXPECT_NE(run.out.find("Anzahl der Dupes                         : 1\r\n"), std::string::npos);
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << c.line;
  }
}

// Names and paths from the base show their control bytes as \xNN in the log and the report, so
// that a name such as "\n# Ende\n" can neither end a line nor forge one; a field's width applies
// to the escaped text, and bytes from 0x80 up stay as they are.
TEST_F(ZubScanTest, ControlBytesInNamesAndPathsAreEscaped) {
  // Written raw, this name would put a line "# Ende" of its own into the log, just like the one
  // that closes a run.
  const std::string forged = "\n# Ende\n";
  // Area 0 has the forged text in its directory, area 1 in its list path. Area 2 has bytes from
  // 0x80 up in its name and a directory that is never created.
  Put("area.dat", AreaDatBytes({{"AREA0", "dl/" + forged + "/", ""},
                                {"\x7F", "dl/a1/", "lists/" + forged + ".BBS"},
                                {"GR\x9A\x84"
                                 "E",
                                 "gone/\x01/", ""}}));
  Put("dl/" + forged + "/files.dat", FilesDatBytes({{forged, kFlagNoFile}}));
  // Area 1's files.dat lies beside its list, under the list's name with .dat in place of .BBS.
  Put("lists/" + forged + ".dat",
      FilesDatBytes({{forged, 0, Day(1, 2, 2003), 7, 100}, {forged, 0, Day(2, 2, 2003), 8, 200}}));
  // Of the six entries the first is dropped because its record is marked NoFile, which leaves the
  // printed total of 5 and 1 faulty entry. The two forged names left and the two \x1B.ZIP are a
  // pair each, hence 2 dupes. The last one names area 9, which does not exist.
  Put("maxfiles.idx", IndexBytes({{forged, 0, 0},
                                  {forged, 1, 0},
                                  {forged, 1, 1},
                                  {"\x1B.ZIP", 2, 0},
                                  {"\x1B.ZIP", 2, 0},
                                  {"\x01X", 9, 0}}));
  RunResult run = Zub({"-D"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(WithoutSeconds(run.out),
            "Gesamtzahl der Files in der maxfiles.idx : 5\r\n"
            "Anzahl der Dupes                         : 2\r\n"
            "Anzahl der fehlerhaften Eintraege        : 1\r\n"
            "Benoetigte Zeit N Sekunden\r\n");

  const std::string log = Get("zub.log");
  // The mask matches the bytes 0x00 to 0x1F, and only the line ends of the log may be among them.
  // 0x7F passes it; the report below checks that one.
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(), [](char c) { return c != '\n' && (c & 0xE0) == 0; }),
      0);
  std::vector<std::string> texts = LogTexts(log);
  // This has to stop the test on a wrong count, because the comparison below reads texts[12]. That
  // element is the line with the run's duration, which varies, so it is compared with itself.
  ASSERT_EQ(texts.size(), 14u);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "# Begin",
                       "! Error NoFile : \\x0A# Ende\\x0A",
                       "! Filesbbs     : dl/\\x0A# Ende\\x0A/files.bbs",
                       "! Error Lesen  : \\x01X       ",
                       "! Filesdat     :  RC =   3",
                       "! Dupefile   : \\x1B.ZIP    ",
                       "! Error open : gone/\\x01/files.dat RC =   3",
                       "! Dupefile   : \\x1B.ZIP    ",
                       "! Error open : gone/\\x01/files.dat RC =   3",
                       "# Gesamtzahl der Files in der maxfiles.idx :      5",
                       "# Anzahl der Dupes                         :      2",
                       "! Anzahl der fehlerhaften Eintraege        :      1",
                       texts[12],
                       "# Ende",
                   }));

  // Padding counts escaped characters: \x7F takes 4 of the area column's 6, so 2 blanks fill it.
  // The records of \x1B.ZIP cannot be read, but their area exists, so its name and directory
  // appear beside the zero date.
  EXPECT_EQ(Get("Dupe.txt"), kReportHeader +
                                 "\n"
                                 "\\x0A# Ende\\x0A\n"
                                 "01.02.2003   \\x7F    7      100 dl/a1/\n" +
                                 kBlank32 +
                                 "lists/\\x0A# Ende\\x0A.BBS\n"
                                 "02.02.2003   \\x7F    8      200 dl/a1/\n" +
                                 kBlank32 +
                                 "lists/\\x0A# Ende\\x0A.BBS\n"
                                 "\n"
                                 "\\x1B.ZIP\n"
                                 "00.00.1980  GR\x9A\x84"
                                 "E    0        0 gone/\\x01/\n" +
                                 kBlank32 +
                                 "\n"
                                 "00.00.1980  GR\x9A\x84"
                                 "E    0        0 gone/\\x01/\n" +
                                 kBlank32 + "\n\n");
}

TEST_F(ZubScanTest, RequestIndexKeepsTableOrderAcrossLongAndShortStretches) {
  // Stretches of 600, 1, 10 and 300 distinct names between duplicate pairs of equal dates: each
  // pair's first entry is left out, everything else is written in table order.
  Put("dl/a0/files.dat", FilesDatBytes({{"X", 0, Day(1, 1, 2000)}}));
  std::vector<EntrySpec> index, expected;
  // Runs on across the stretches, so no name comes back later. The first stretch gives F0 to F599,
  // then the pair D600, and the next one starts at F600.
  int next = 0;
  for (int stretch : {600, 1, 10, 300}) {
    for (int i = 0; i < stretch; ++i, ++next) {
      index.push_back({Format("F%d.ZIP", next), 0, 0});
      expected.push_back(index.back());
    }
    index.push_back({Format("D%d.ZIP", next), 0, 0});
    index.push_back(index.back());
    // Both entries of the pair have the same bytes, so one copy stands for whichever is kept. In
    // all, 919 entries go in and 915 are expected.
    expected.push_back(index.back());
  }
  Put("maxfiles.idx", IndexBytes(index));
  ASSERT_EQ(Zub().exitCode, 0);
  EXPECT_EQ(Get("request.idx"), IndexBytes(expected));
}

// Many pairs through the hand-off, each listed once and in the order of the index, with the
// record that belongs to it; request.idx keeps the newest of each group (the later one of equal
// dates). Run under ThreadSanitizer this shows the hand-off race-free.
TEST_F(ZubScanTest, ManyPairsAreHandedOverOneByOne) {
  const AreaSpec area0{"AREA0", "dl/a0/", ""};
  std::vector<RecordSpec> records;
  std::vector<EntrySpec> index, newest;
  std::vector<std::vector<ReportedFile>> groups;
  for (uint16_t i = 0; i < 3000; ++i) {
    // Dates repeat every 7 records and groups every 3, so the newest moves about within its group:
    // remainders 0, 1, 2 put it last, 6, 0, 1 first and 5, 6, 0 in the middle. The other numbers
    // follow i, so a report row with the wrong record shows.
    records.push_back(
        {Format("R%u", i), 0, DosDate{static_cast<uint16_t>(0x2000 + i % 7)}, i, i * 1000u});
    index.push_back({Format("N%u.ZIP", i / 3u), 0, i});
    // Every third entry opens a group and is its newest so far. This must come before the group's
    // first record is added below.
    if (i % 3 == 0) {
      groups.emplace_back();
      newest.push_back(index.back());
    } else if (records.back().date >= records[newest.back().record].date) {
      // The comparison above finds the current newest date through the entry's record number,
      // which works because entry i points to record i of the one area.
      newest.back() = index.back();
    }
    groups.back().push_back({records.back(), area0});
  }
  Put("dl/a0/files.dat", FilesDatBytes(records));
  Put("maxfiles.idx", IndexBytes(index));
  RunResult run = Zub({"-D"});
  ASSERT_EQ(run.exitCode, 0);
  // 3000 entries in 1000 groups leave 2000 dupes.
  EXPECT_NE(run.out.find("Anzahl der Dupes                         : 2000\r\n"), std::string::npos);
  EXPECT_EQ(Get("Dupe.txt"), ExpectedReport(groups));
  EXPECT_EQ(Get("request.idx"), IndexBytes(newest));
}

}  // namespace
