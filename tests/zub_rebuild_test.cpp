// zub's area table and index rebuild: which entries are dropped, what is logged, and that no
// entry of maxfiles.idx is ever lost.
#include <algorithm>

#include "common/os.h"
#include "tests/support/zub_fixture.h"

namespace {

class ZubRebuildTest : public ZubTest {
 protected:
  // Area 0 keeps its files.dat beside its files.bbs list, area 1 in its download directory.
  void SetUp() override { PutBase(); }
  // Writes the base into the test's directory, also into a new one after NewBase().
  void PutBase() {
    Put("area.dat",
        AreaDatBytes({{"AREA0", "dl/a0/", "lists/a0/FILES.BBS"}, {"AREA1", "dl/a1/", ""}}));
  }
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
    PutBase();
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

TEST_F(ZubRebuildTest, IndexSizesAndRepeatedRuns) {
  // An empty index.
  Put("maxfiles.idx", "");
  RunResult run = Zub();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Get("maxfiles.old"), "");
  EXPECT_EQ(Get("maxfiles.idx"), "");
  EXPECT_EQ(Get("request.idx"), "");
  EXPECT_EQ(run.out.substr(0, 45), "Gesamtzahl der Files in der maxfiles.idx : 0\r");

  // 35 bytes: two entries, the 3 bytes at the end are copied to maxfiles.old but not kept.
  std::string index = IndexBytes({{"A.ZIP", 0, 0}, {"B.ZIP", 0, 1}}) + "xyz";
  Put("maxfiles.idx", index);
  ASSERT_EQ(Zub().exitCode, 0);
  EXPECT_EQ(Get("maxfiles.old"), index);
  EXPECT_EQ(Get("maxfiles.idx"), index.substr(0, 32));

  // A second run keeps the index the first one wrote.
  ASSERT_EQ(Zub().exitCode, 0);
  EXPECT_EQ(Get("maxfiles.old"), index.substr(0, 32));
  EXPECT_FALSE(Has("maxfiles.tmp"));
}

TEST_F(ZubRebuildTest, AreaRecordsAreReadAtTheirStride) {
  for (uint16_t recordLength : {1100, 1000, 700}) {
    NewBase();
    Put("area.dat", AreaDatBytes({{"A0", "dl/x/", ""}, {"A1", "dl/y/", ""}, {"A2", "dl/z/", ""}},
                                 recordLength));
    Put("dl/z/files.dat", FilesDatBytes({{"ZAP", kFlagNoFile}}));
    Put("maxfiles.idx", IndexBytes({{"ZAP", 2, 0}}));
    ASSERT_EQ(Zub().exitCode, 0) << recordLength;
    EXPECT_EQ(Log()[2], "! Filesbbs     : dl/z/files.bbs") << recordLength;
  }
}

// Failures on zub's own files: exit code 2, a "!" line, maxfiles.idx as it was and no
// temporary file left behind.
TEST_F(ZubRebuildTest, OwnFileFailuresLoseNothing) {
  std::vector<EntrySpec> entries = {{"NOFILE", 0, 0}};
  for (int i = 0; i < 249; ++i) entries.push_back({"KEEP" + std::to_string(i) + ".ZIP", 0, 0});
  const std::string index = IndexBytes(entries);  // 4000 bytes
  struct Case {
    const char* what;
    const char* blocker;  // a directory in the way, or nullptr
    long fileSizeLimit;   // larger than the log grows, smaller than the index
    const char* line;
  } cases[] = {
      {"maxfiles.old cannot be written", "maxfiles.old", -1,
       "! Error File   : maxfiles.old RC =   5"},
      {"disk full on maxfiles.old", nullptr, 2000, "! Error File   : maxfiles.old RC = 112"},
      {"new index cannot be written", "maxfiles.tmp", -1, "! Error File   : maxfiles.idx RC =   5"},
  };
  for (const Case& c : cases) {
    NewBase();
    PutBase();
    Put("lists/a0/FILES.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}}));
    Put("maxfiles.idx", index);
    if (c.blocker) MakeDir(Path(c.blocker));
    RunResult run = Zub({}, c.fileSizeLimit);
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(Get("maxfiles.idx"), index) << c.what;
    std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), c.line), log.end()) << c.what;
    if (!c.blocker) {
      EXPECT_FALSE(Has("maxfiles.tmp")) << c.what;
    }
  }
}

TEST_F(ZubRebuildTest, IndexHeldOpenByAnotherProgramIsNotReplaced) {
  const std::string index = IndexBytes({{"NOFILE", 0, 0}, {"KEEP.ZIP", 0, 0}});
  Put("lists/a0/FILES.dat", FilesDatBytes({{"NOFILE", kFlagNoFile}}));
  Put("maxfiles.idx", index);
  HFile reader;
  ASSERT_EQ(DosOpen(Path("maxfiles.idx").c_str(), OpenMode::kReadExisting, &reader), 0);
  RunResult run = Zub();
  DosClose(&reader);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(Get("maxfiles.idx"), index);
  EXPECT_EQ(Get("maxfiles.old"), index);
  std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "! Error File   : maxfiles.idx RC =  32"), log.end());
  EXPECT_FALSE(Has("maxfiles.tmp"));
}

TEST_F(ZubRebuildTest, MissingIndexCreatesNothing) {
  Put("maxfiles.old", "older run");
  RunResult run = Zub();
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_FALSE(Has("maxfiles.idx"));
  EXPECT_EQ(Get("maxfiles.old"), "older run");
  EXPECT_EQ(Get("request.idx"), "");
  EXPECT_EQ(Log()[1], "! Error File   : maxfiles.idx RC =   2");
  EXPECT_EQ(run.out.substr(0, 45), "Gesamtzahl der Files in der maxfiles.idx : 0\r");
}

TEST_F(ZubRebuildTest, UnusableAreaDatKeepsEveryEntry) {
  struct Case {
    const char* what;
    bool present;
    std::string bytes;
    const char* line;
  } cases[] = {
      {"missing", false, "", "! Error File   : area.dat RC =   2"},
      {"empty", true, "", "! Error File   : area.dat RC =  38"},
      {"shorter than 6 bytes", true, std::string("\0\0\0\0\x20", 5),
       "! Error File   : area.dat RC =  38"},
      {"recordLength 0", true, std::string(2000, '\0'), "! Error File   : area.dat RC =  87"},
  };
  const std::string index = IndexBytes({{"NOFILE", 0, 0}, {"KEEP.ZIP", 0, 0}});
  for (const Case& c : cases) {
    NewBase();
    if (c.present) Put("area.dat", c.bytes);
    Put("maxfiles.idx", index);
    RunResult run = Zub();
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(Get("maxfiles.idx"), index) << c.what;
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 4u) << c.what;
    EXPECT_EQ(log[1], c.line) << c.what;
    EXPECT_EQ(log[2], "! Error Lesen  : NOFILE      ") << c.what;
    EXPECT_EQ(log[3], "! Filesdat     :  RC =   3") << c.what;
  }
}

}  // namespace
