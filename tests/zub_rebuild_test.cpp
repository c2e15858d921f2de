// zub's area table and index rebuild: which entries are dropped, what is logged, and that no
// entry of maxfiles.idx is ever lost.
#include <unistd.h>

#include <algorithm>

#include "common/os/os.h"
#include "tests/support/zub_fixture.h"

namespace {

// The names in the base's directory that the rebuild's scratch files take.
std::vector<std::string> ScratchNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : ListDir(dir))
    if (name.size() == 12 && name.compare(0, 10, "maxfiles.t") == 0) names.push_back(name);
  return names;
}

// Area 0 keeps its files.dat beside its files.bbs list, area 1 in its download directory.
class ZubRebuildTest : public ZubTest {
 protected:
  ZubRebuildTest()
      : ZubTest({{"area.dat", AreaDatBytes({{"AREA0", "dl/a0/", "lists/a0/FILES.BBS"},
                                            {"AREA1", "dl/a1/", ""}})}}) {}
};

TEST_F(ZubRebuildTest, EntriesWithoutDotAreTestedForTheNoFileFlag) {
  struct Case {
    const char* name;
    uint16_t flags;
    bool dropped;
  } cases[] = {
      {"README", 0x0002, true},    {"README", 0x0043, true},        {"README", 0xFFFF, true},
      {"README", 0x0000, false},   {"README", 0x0041, false},       {"README", 0x0071, false},
      {"FILE.ZIP", 0x0002, false}, {"ABCDEFGHIJK.", 0x0002, false},
  };
  for (const Case& c : cases) {
    NewBase();
    Put("lists/a0/FILES.dat", FilesDatBytes({{"FIRST"}, {c.name, c.flags}}));
    std::string index = IndexBytes({{"KEEP.ZIP", 0, 0}, {c.name, 0, 1}, {"LAST.ZIP", 1, 0}});
    Put("maxfiles.idx", index);
    RunResult run = Zub();
    EXPECT_EQ(run.exitCode, 0) << c.name << " " << c.flags;
    EXPECT_EQ(Get("maxfiles.old"), index);
    std::vector<std::string> log = Log();
    if (c.dropped) {
      EXPECT_EQ(Get("maxfiles.idx"), IndexBytes({{"KEEP.ZIP", 0, 0}, {"LAST.ZIP", 1, 0}}));
      ASSERT_GE(log.size(), 6u);
      EXPECT_EQ(log[1], "! Error NoFile : README      ");
      EXPECT_EQ(log[2], "! Filesbbs     : lists/a0/FILES.BBS");
      EXPECT_EQ(log[5], "! Anzahl der fehlerhaften Eintraege        :      1");
      EXPECT_NE(run.out.find("Anzahl der fehlerhaften Eintraege        : 1\r\n"),
                std::string::npos);
    } else {
      EXPECT_EQ(Get("maxfiles.idx"), index) << c.name << " " << c.flags;
      EXPECT_EQ(log[1], "# Gesamtzahl der Files in der maxfiles.idx :      3");
      EXPECT_EQ(run.out.find("fehlerhaften"), std::string::npos);
    }
  }
}

TEST_F(ZubRebuildTest, DroppedEntryOfAreaWithoutFilesBbsNamesItsDownloadPath) {
  Put("dl/a1/files.dat", FilesDatBytes({{"NOTES", kFlagNoFile}}));
  Put("maxfiles.idx", IndexBytes({{"NOTES", 1, 0}}));
  ASSERT_EQ(Zub().exitCode, 0);
  std::vector<std::string> log = Log();
  EXPECT_EQ(log[1], "! Error NoFile : NOTES       ");
  EXPECT_EQ(log[2], "! Filesbbs     : dl/a1/files.bbs");
  EXPECT_EQ(Get("maxfiles.idx"), "");
}

TEST_F(ZubRebuildTest, EntryWhoseRecordCannotBeHadIsKeptAndLogged) {
  // The first entry leaves a NoFile record behind in the buffer; none of the later ones may be
  // judged by it.
  Put("area.dat", AreaDatBytes({{"AREA0", "dl/a0/", "lists/a0/FILES.BBS"},
                                {"AREA1", "dl/a1/", ""},
                                {"AREA2", "dl/a2/", "lists/NODOT"}}));
  Put("lists/a0/FILES.dat", FilesDatBytes({{"GONE", kFlagNoFile}}));
  std::string index = IndexBytes(
      {{"GONE", 0, 0}, {"NOAREA", 7, 0}, {"NOPATH", 2, 0}, {"NODAT", 1, 0}, {"PASTEND", 0, 5}});
  Put("maxfiles.idx", index);
  RunResult run = Zub();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Get("maxfiles.idx"), index.substr(16));
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "# Begin",
                       "! Error NoFile : GONE        ",
                       "! Filesbbs     : lists/a0/FILES.BBS",
                       "! Error Lesen  : NOAREA      ",
                       "! Filesdat     :  RC =   3",
                       "! Error Lesen  : NOPATH      ",
                       "! Filesdat     :  RC =   3",
                       "! Error Lesen  : NODAT       ",
                       "! Filesdat     : dl/a1/files.dat RC =   3",
                       "! Error Lesen  : PASTEND     ",
                       "! Filesdat     : lists/a0/FILES.dat RC =  38",
                       "# Gesamtzahl der Files in der maxfiles.idx :      4",
                       "# Anzahl der Dupes                         :      0",
                       "! Anzahl der fehlerhaften Eintraege        :      1",
                       Log()[14],
                       "# Ende",
                   }));
}

bool HasLine(const std::vector<std::string>& log, const std::string& line) {
  return std::find(log.begin(), log.end(), line) != log.end();
}

TEST_F(ZubRebuildTest, IndexSizesAndRepeatedRuns) {
  // An empty index.
  Put("maxfiles.idx", "");
  RunResult run = Zub();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Get("maxfiles.old"), "");
  EXPECT_EQ(Get("maxfiles.idx"), "");
  EXPECT_EQ(Get("request.idx"), "");
  EXPECT_EQ(run.out.substr(0, 45), "Gesamtzahl der Files in der maxfiles.idx : 0\r");

  // 35 bytes: two entries; the 3 bytes at the end, which may be the start of an entry being
  // written, stay behind them, also when an entry is dropped, and the sysop is told.
  const std::string torn =
      "! Error File   : maxfiles.idx endet mit 3 Bytes ohne ganzen Eintrag, behalten";
  std::string index = IndexBytes({{"A.ZIP", 0, 0}, {"B.ZIP", 0, 1}}) + "xyz";
  Put("maxfiles.idx", index);
  ASSERT_EQ(Zub().exitCode, 2);
  EXPECT_EQ(Get("maxfiles.old"), index);
  EXPECT_EQ(Get("maxfiles.idx"), index);
  EXPECT_TRUE(HasLine(Log(), torn));
  Put("lists/a0/FILES.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}}));
  index = IndexBytes({{"NOFILE", 0, 0}, {"A.ZIP", 0, 0}}) + "xyz";
  Put("maxfiles.idx", index);
  ASSERT_EQ(Zub().exitCode, 2);
  EXPECT_EQ(Get("maxfiles.old"), index);
  EXPECT_EQ(Get("maxfiles.idx"), index.substr(16));

  // A second run keeps the index the first one wrote.
  ASSERT_EQ(Zub().exitCode, 2);
  EXPECT_EQ(Get("maxfiles.old"), index.substr(16));
  EXPECT_EQ(ScratchNames(Root()), std::vector<std::string>());
}

TEST_F(ZubRebuildTest, AreaRecordsAreReadAtTheirStride) {
  for (uint16_t recordLength : {1100, 1000, 700}) {
    NewEmptyBase();
    Put("area.dat", AreaDatBytes({{"A0", "dl/x/", ""}, {"A1", "dl/y/", ""}, {"A2", "dl/z/", ""}},
                                 recordLength));
    Put("dl/z/files.dat", FilesDatBytes({{"ZAP", kFlagNoFile}}));
    Put("maxfiles.idx", IndexBytes({{"ZAP", 2, 0}}));
    ASSERT_EQ(Zub().exitCode, 0) << recordLength;
    EXPECT_EQ(Log()[2], "! Filesbbs     : dl/z/files.bbs") << recordLength;
  }
}

// maxfiles.old cannot be made whole: the index is not rebuilt, and the run goes on with
// maxfiles.idx as it stands. Nothing is dropped; request.idx and the totals come from every
// entry; exit code 2 and a "!" line.
TEST_F(ZubRebuildTest, WithoutAWholeMaxfilesOldTheIndexStandsAndTheRunGoesOn) {
  std::vector<EntrySpec> entries = {{"NOFILE", 0, 0}};
  for (int i = 0; i < 249; ++i) entries.push_back({"KEEP.ZIP", 0, 1});
  const std::string index = IndexBytes(entries);  // 4000 bytes
  struct Case {
    const char* what;
    bool directory;      // maxfiles.old is a directory
    long fileSizeLimit;  // larger than the log and request.idx grow, smaller than the index
    const char* line;
  } cases[] = {
      {"maxfiles.old is a directory", true, -1, "! Error File   : maxfiles.old RC =   5"},
      {"disk full on maxfiles.old", false, 2000, "! Error File   : maxfiles.old RC = 112"},
  };
  for (const Case& c : cases) {
    NewBase();
    Put("lists/a0/FILES.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}, {"KEEP.ZIP"}}));
    Put("maxfiles.idx", index);
    if (c.directory) MakeDir(Path("maxfiles.old"));
    RunResult run = Zub({}, c.fileSizeLimit);
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(Get("maxfiles.idx"), index) << c.what;
    EXPECT_EQ(Get("request.idx"), IndexBytes({{"NOFILE", 0, 0}, {"KEEP.ZIP", 0, 1}})) << c.what;
    EXPECT_EQ(WithoutSeconds(run.out),
              "Gesamtzahl der Files in der maxfiles.idx : 250\r\n"
              "Anzahl der Dupes                         : 248\r\n"
              "Benoetigte Zeit N Sekunden\r\n")
        << c.what;
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u) << c.what;
    EXPECT_EQ(log[1], c.line) << c.what;
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l[0] == '!'; }), 1)
        << c.what;
    EXPECT_EQ(ScratchNames(Root()), std::vector<std::string>()) << c.what;
  }
}

// The new index is written to a file of a name that nothing else has. A scratch file that a
// killed run left is removed and its name taken; directories and links of those names, names in
// another case and other names stay as they were.
TEST_F(ZubRebuildTest, ScratchFileTakesANameThatNoFileHas) {
  Put("lists/a0/FILES.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}}));
  Put("maxfiles.idx", IndexBytes({{"NOFILE", 0, 0}, {"KEEP.ZIP", 0, 0}}));
  Put("maxfiles.tmp", "the sysop's notes");
  Put("MAXFILES.T01", "another case");
  Put("notes.txt", "linked");
  ASSERT_EQ(symlink("notes.txt", Path("maxfiles.t02").c_str()), 0);
  Put("maxfiles.t03", "a run that was killed");
  Put("maxfiles.t05", "a run that was killed earlier");
  MakeDir(Path("maxfiles.t00"));
  RunResult run = Zub();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Get("maxfiles.idx"), IndexBytes({{"KEEP.ZIP", 0, 0}}));
  EXPECT_EQ(Get("maxfiles.tmp"), "the sysop's notes");
  EXPECT_EQ(Get("MAXFILES.T01"), "another case");
  EXPECT_EQ(Get("notes.txt"), "linked");
  EXPECT_EQ(Get("maxfiles.t05"), "a run that was killed earlier");  // past the name taken
  EXPECT_EQ(ScratchNames(Root()), (std::vector<std::string>{"maxfiles.t00", "maxfiles.t02",
                                                            "maxfiles.t05", "maxfiles.tmp"}));
}

// A files.dat record is used only when the fields zub reads, bytes 0 to 37, lie inside it and
// were read. Shorter records have nothing to use: the entry under test is kept, a duplicate's
// side is dated 0, each with its two lines and the code 13.
TEST_F(ZubRebuildTest, RecordsShorterThanTheFieldsUsedAreNotUsed) {
  const DosDate older = DosDate::From(1, 2, 2000), newer = DosDate::From(1, 3, 2000);
  for (unsigned length : {0u, 1u, 16u, 37u, 38u, 64u, 100u}) {
    SCOPED_TRACE(length);
    NewBase();
    // Two records, the second one ending the file with exactly `length` bytes. Records too
    // short to hold their own length byte give way to one record of 64 bytes.
    const uint16_t last = length < 14 ? 0 : 1;
    std::string dat = length < 14 ? FilesDatBytes({{"README", kFlagNoFile, newer}}, 64)
                                  : FilesDatBytes({{"A", 0, newer}, {"README", kFlagNoFile, older}},
                                                  static_cast<uint8_t>(length));
    dat[13] = static_cast<char>(length);
    Put("dl/a1/files.dat", dat);
    Put("maxfiles.idx",
        IndexBytes({{"README", 1, last}, {"A.ZIP", 1, 0}, {"A.ZIP", 1, last}, {"Z.ZIP", 1, 0}}));
    RunResult run = Zub();
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> errors;
    for (const std::string& line : Log())
      if (line[0] == '!') errors.push_back(line);
    if (length >= 38) {
      // README is dropped; of the pair the first, newer record wins.
      EXPECT_EQ(Get("request.idx"), IndexBytes({{"A.ZIP", 1, 0}, {"Z.ZIP", 1, 0}}));
      EXPECT_EQ(errors, (std::vector<std::string>{
                            "! Error NoFile : README      ", "! Filesbbs     : dl/a1/files.bbs",
                            "! Anzahl der fehlerhaften Eintraege        :      1"}));
    } else {
      // README stays; both sides count with the date 0, so the second one stays.
      EXPECT_EQ(Get("request.idx"),
                IndexBytes({{"README", 1, last}, {"A.ZIP", 1, last}, {"Z.ZIP", 1, 0}}));
      EXPECT_EQ(errors, (std::vector<std::string>{
                            "! Error Lesen  : README      ",
                            "! Filesdat     : dl/a1/files.dat RC =  13",
                            "! Dupefile   : A.ZIP       ",
                            "! Error open : dl/a1/files.dat RC =  13",
                            "! Dupefile   : A.ZIP       ",
                            "! Error open : dl/a1/files.dat RC =  13",
                        }));
    }
  }
}

// A writer of the board that holds the index keeps the run off it: nothing is copied or
// replaced. (A reader stops nothing: zub_sharing_test.)
TEST_F(ZubRebuildTest, IndexHeldOpenByAnotherProgramIsNotReplaced) {
  const std::string index = IndexBytes({{"NOFILE", 0, 0}, {"KEEP.ZIP", 0, 0}});
  Put("lists/a0/FILES.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}}));
  Put("maxfiles.idx", index);
  HFile writer;
  ASSERT_EQ(DosOpen(Path("maxfiles.idx").c_str(), OpenMode::kAppendOrCreate, &writer), 0);
  RunResult run = Zub();
  DosClose(&writer);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(Get("maxfiles.idx"), index);
  EXPECT_EQ(Get("maxfiles.old"), "");
  std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "! Error File   : maxfiles.idx RC =  32"), log.end());
  EXPECT_EQ(ScratchNames(Root()), std::vector<std::string>());
  EXPECT_EQ(run.out.find("fehlerhaften"), std::string::npos);
}

// Without an index, and with a directory in its place, nothing is rebuilt and the backup of the
// run before stays.
TEST_F(ZubRebuildTest, MissingIndexCreatesNothing) {
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "directory" : "missing");
    NewBase();
    Put("maxfiles.old", "older run");
    if (directory) MakeDir(Path("maxfiles.idx"));
    RunResult run = Zub();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Has("maxfiles.idx"), directory);
    EXPECT_EQ(Get("maxfiles.old"), "older run");
    EXPECT_EQ(Get("request.idx"), "");
    EXPECT_EQ(Log()[1], directory ? "! Error File   : maxfiles.idx RC =   5"
                                  : "! Error File   : maxfiles.idx RC =   2");
    EXPECT_EQ(run.out.substr(0, 45), "Gesamtzahl der Files in der maxfiles.idx : 0\r");
  }
}

// `areaDat` with bit 10 of its record length flipped (1056 becomes 32).
std::string FlippedLength(std::string areaDat) {
  areaDat[AreaRecord::kRecordLengthOffset + 1] ^= 0x04;
  return areaDat;
}

// An area.dat that yields no area: every entry is kept and logged, the run fails with exit code 2
// and names area.dat in a "!" line.
TEST_F(ZubRebuildTest, UnusableAreaDatKeepsEveryEntry) {
  struct Case {
    const char* what;
    bool present;
    std::string bytes;
    const char* line;    // the line that names area.dat
    const char* device;  // area.dat is a link to this device; only the start of `line` is known
  } cases[] = {
      {"missing", false, "", "! Error File   : area.dat RC =   2"},
      {"empty", true, "", "! Error File   : area.dat RC =  38"},
      {"shorter than 6 bytes", true, std::string("\0\0\0\0\x20", 5),
       "! Error File   : area.dat RC =  38"},
      {"recordLength 0", true, std::string(2000, '\0'), "! Error File   : area.dat RC =  87"},
      // One flipped bit turns 1056 into 32: records that short cannot hold an area's fields.
      {"recordLength 32", true, FlippedLength(AreaDatBytes({{"AREA0", "dl/a0/", ""}})),
       "! Error File   : area.dat RC =  87"},
      {"recordLength 638", true, AreaDatBytes({{"AREA0", "dl/a0/", ""}}, 638),
       "! Error File   : area.dat RC =  87"},
      {"recordLength larger than the file", true,
       AreaDatBytes({{"AREA0", "dl/a0/", ""}}, 2000).substr(0, 1500),
       "! Error File   : area.dat kuerzer als ein Satz (Satzlaenge 2000, 1500 Bytes)"},
      {"a device", false, "", "! Error File   : area.dat ", "/dev/urandom"},
  };
  const std::string index = IndexBytes({{"NOFILE", 0, 0}, {"KEEP.ZIP", 0, 0}});
  for (const Case& c : cases) {
    NewEmptyBase();
    if (c.present) Put("area.dat", c.bytes);
    if (c.device) {
      ASSERT_EQ(symlink(c.device, Path("area.dat").c_str()), 0);
    }
    Put("dl/a0/files.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}}));
    Put("maxfiles.idx", index);
    RunResult run = Zub();
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(Get("maxfiles.idx"), index) << c.what;
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 4u) << c.what;
    if (c.device)
      EXPECT_EQ(log[1].substr(0, std::string(c.line).size()), c.line) << c.what << log[1];
    else
      EXPECT_EQ(log[1], c.line) << c.what;
    EXPECT_EQ(log[2], "! Error Lesen  : NOFILE      ") << c.what;
    EXPECT_EQ(log[3], "! Filesdat     :  RC =   3") << c.what;
  }
}

// A last record cut short is not used: the areas before it are, the run fails with exit code 2
// and names area.dat in a "!" line. A file of whole records is the case without a fault.
TEST_F(ZubRebuildTest, AreaDatWithItsLastRecordCutShortKeepsTheWholeRecords) {
  struct Case {
    uint16_t recordLength;
    size_t missing;    // bytes cut from the end of the file
    const char* line;  // the line that names area.dat, nullptr: none
  } cases[] = {
      {1056, 0, nullptr},
      {700, 0, nullptr},
      {1056, 1,
       "! Error File   : area.dat letzter Satz unvollstaendig (Satzlaenge 1056, 3167 Bytes)"},
      {1056, 1055,
       "! Error File   : area.dat letzter Satz unvollstaendig (Satzlaenge 1056, 2113 Bytes)"},
      {700, 1,
       "! Error File   : area.dat letzter Satz unvollstaendig (Satzlaenge 700, 2099 Bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.recordLength << " - " << c.missing);
    NewEmptyBase();
    const std::string areas = AreaDatBytes(
        {{"A0", "dl/a0/", ""}, {"A1", "dl/a1/", ""}, {"A2", "dl/a2/", ""}}, c.recordLength);
    Put("area.dat", areas.substr(0, areas.size() - c.missing));
    Put("dl/a0/files.dat", FilesDatBytes({{"GONE0", kFlagNoFile}}));
    Put("dl/a2/files.dat", FilesDatBytes({{"GONE2", kFlagNoFile}}));
    const std::string index = IndexBytes({{"GONE0", 0, 0}, {"GONE2", 2, 0}});
    Put("maxfiles.idx", index);
    RunResult run = Zub();
    std::vector<std::string> errors;
    for (const std::string& line : Log())
      if (line[0] == '!') errors.push_back(line);
    if (!c.line) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(Get("maxfiles.idx"), "");
      EXPECT_EQ(errors, (std::vector<std::string>{
                            "! Error NoFile : GONE0       ", "! Filesbbs     : dl/a0/files.bbs",
                            "! Error NoFile : GONE2       ", "! Filesbbs     : dl/a2/files.bbs",
                            "! Anzahl der fehlerhaften Eintraege        :      2"}));
    } else {
      // Area 2 is left out: its entry is kept.
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(Get("maxfiles.idx"), index.substr(16));
      EXPECT_EQ(errors,
                (std::vector<std::string>{
                    c.line, "! Error NoFile : GONE0       ", "! Filesbbs     : dl/a0/files.bbs",
                    "! Error Lesen  : GONE2       ", "! Filesdat     :  RC =   3",
                    "! Anzahl der fehlerhaften Eintraege        :      1"}));
    }
  }
}

}  // namespace
