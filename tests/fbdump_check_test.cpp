// fbdump --check as a real program: a small base with one finding of each kind, shown as text
// and as JSON (parsed and compared), clean bases without findings, the files.dat a zub run
// cannot read, the list cut at 20 and the bases it cannot check. Its agreement with a real zub
// run on the same base: base_rules_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/os/os.h"
#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/json.h"
#include "tests/support/runner.h"

namespace {

// Runs fbdump with `args` in `board`, or in the directory `below` in it; standard error joined
// to standard output.
RunResult Fbdump(const std::vector<std::string>& args, const Board& board,
                 const std::string& below = "") {
  RunOptions options = board.Options();
  if (!below.empty()) options.dir = board / below;
  options.standardError = kJoinedToOutput;
  return RunProgram(FBDUMP_BIN, args, options);
}

// A base of four areas with one finding of each kind, in base/ of `board`. Area 2's files.dat
// is missing; area 3 leads to area 1's files.dat by another case of its path, so the two share
// it.
void PutFindingsBase(const Board& board) {
  const uint16_t noFile = kFlagNoFile;
  board.Put({
      {"base/area.dat", AreaDatBytes({{"Utils", "areas/a000/", "areas/a000/files.bbs"},
                                      {"Games", "areas/a001/", ""},
                                      {"Text", "areas/a002/", ""},
                                      {"Mirror", "AREAS/A001/", ""}})},
      {"base/areas/a000/files.dat",
       FilesDatBytes({{"A.ZIP"},
                      {"B\x01.ZIP"},       // entry 5 is X.ZIP: another name
                      {"c.zip"},           // entry 6 is C.ZIP: the name in another case
                      {"README", noFile},  // entry 2: dropped as faulty
                      {"OR\"PH\\AN"},      // no entry reaches it
                      {"D.ZIP"},
                      {"D.ZIP"},
                      {"E.ZIP"}})},
      {"base/areas/a001/files.dat", FilesDatBytes({{"F.ZIP"}, {"e.zip"}, {"E.ZIP"}}, 100)},
      {"base/maxfiles.idx", IndexBytes({
                                {"A.ZIP", 0, 0},
                                {"D.ZIP", 0, 5},
                                {"README", 0, 3},  // once dropped, the two D.ZIP are neighbours
                                {"D.ZIP", 0, 6},
                                {"E.ZIP", 0, 7},  // E.ZIP 4 and 9 are apart
                                {"X.ZIP", 0, 1},
                                {"C.ZIP", 0, 2},
                                {"e.zip", 3, 1},  // equal to E.ZIP apart from case
                                {"G.ZIP", 2, 0},
                                {"E.ZIP", 1, 2},
                                {"F.ZIP", 1, 0},
                                {"M\x9ALL.ZIP", 9, 0},  // area 9 is not there
                                {"I.ZIP", 0, 40},
                            })},
  });
  MakeDir(board / "base/areas/a002");
}

constexpr const char kFindingsText[] =
    "base            base\n"
    "areas                   4\n"
    "index entries          13\n"
    "records                11\n"
    "duplicate pairs         1\n"
    "findings                9\n"
    "no-area                 1  entries whose area is not in area.dat\n"
    "no-files-dat            1  entries whose files.dat cannot be read\n"
    "past-end                1  entries whose record lies past the end of the files.dat\n"
    "other-name              1  entries whose record holds another name\n"
    "case-name               1  entries whose record holds their name in another case\n"
    "faulty                  1  entries the next zub run drops as faulty\n"
    "apart                   1  names whose entries are not all neighbours\n"
    "case-equal              1  names equal to another one apart from case\n"
    "unreached               1  files.dat records that no index entry reaches\n"
    "out-of-reach            0  files.dat records past 65535, which no index entry can reach\n"
    "\n"
    "no-area       entry 11 M\u00dcLL.ZIP area 9 record 0\n"
    "no-files-dat  entry 8 G.ZIP area 2 record 0: areas/a002/files.dat RC = 2\n"
    "past-end      entry 12 I.ZIP area 0 record 40: areas/a000/files.dat holds 8 records\n"
    "other-name    entry 5 X.ZIP area 0 record 1: the record holds B\\x01.ZIP\n"
    "case-name     entry 6 C.ZIP area 0 record 2: the record holds c.zip\n"
    "faulty        entry 2 README area 0 record 3: no '.' in the name, flags 0x0002\n"
    "apart         E.ZIP: 2 entries in 2 runs: 4, 9\n"
    "case-equal    E.ZIP, e.zip: entries 4, 7, 9\n"
    "unreached     area 0 record 4 OR\"PH\\AN: areas/a000/files.dat\n";

// The names as the board's code page (437) gives them, each with its bytes in hex: 0x9A is "Ü"
// (written here as the escape \u00dc, by fbdump as its UTF-8), 0x01 a control character.
constexpr const char kFindingsJson[] = R"({
  "format": 2,
  "base": "base", "baseHex": "62617365",
  "areas": 4, "entries": 13, "records": 11, "duplicatePairs": 1, "findings": 9,
  "counts": {"no-area": 1, "no-files-dat": 1, "past-end": 1, "other-name": 1, "case-name": 1,
             "faulty": 1, "apart": 1, "case-equal": 1, "unreached": 1, "out-of-reach": 0},
  "listed": {
    "no-area": [{"entry": 11, "name": "M\u00dcLL.ZIP", "nameHex": "4d9a4c4c2e5a4950", "area": 9,
                 "record": 0}],
    "no-files-dat": [{"entry": 8, "name": "G.ZIP", "nameHex": "472e5a4950", "area": 2, "record": 0,
                      "path": "areas/a002/files.dat", "pathHex": "61726561732f613030322f66696c65732e646174", "rc": 2}],
    "past-end": [{"entry": 12, "name": "I.ZIP", "nameHex": "492e5a4950", "area": 0, "record": 40,
                  "path": "areas/a000/files.dat", "pathHex": "61726561732f613030302f66696c65732e646174", "records": 8}],
    "other-name": [{"entry": 5, "name": "X.ZIP", "nameHex": "582e5a4950", "area": 0, "record": 1,
                    "path": "areas/a000/files.dat", "pathHex": "61726561732f613030302f66696c65732e646174",
                    "recordName": "B\u0001.ZIP", "recordNameHex": "42012e5a4950"}],
    "case-name": [{"entry": 6, "name": "C.ZIP", "nameHex": "432e5a4950", "area": 0, "record": 2,
                   "path": "areas/a000/files.dat", "pathHex": "61726561732f613030302f66696c65732e646174",
                   "recordName": "c.zip", "recordNameHex": "632e7a6970"}],
    "faulty": [{"entry": 2, "name": "README", "nameHex": "524541444d45", "area": 0, "record": 3,
                "path": "areas/a000/files.dat", "pathHex": "61726561732f613030302f66696c65732e646174", "flags": 2}],
    "apart": [{"name": "E.ZIP", "nameHex": "452e5a4950", "runs": 2, "entries": [4, 9]}],
    "case-equal": [{"names": ["E.ZIP", "e.zip"], "namesHex": ["452e5a4950", "652e7a6970"],
                    "entries": [4, 7, 9]}],
    "unreached": [{"area": 0, "record": 4, "name": "OR\"PH\\AN", "nameHex": "4f522250485c414e",
                   "path": "areas/a000/files.dat", "pathHex": "61726561732f613030302f66696c65732e646174"}],
    "out-of-reach": []
  }
})";

TEST(FbdumpCheck, ReportsOneFindingOfEachKindAndChangesNothing) {
  const Board board;
  PutFindingsBase(board);
  const Files before = Snapshot(board / "base");
  // 3: among the findings are entries that the next zub run drops or cannot test.
  RunResult run = Fbdump({"--check", "base"}, board);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, kFindingsText);
  EXPECT_EQ(Snapshot(board / "base"), before);
  // The same base checked from inside, with the directory left to its default.
  run = Fbdump({"--check"}, board, "base");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out.substr(run.out.find('\n')), std::string(kFindingsText).substr(20));
}

TEST(FbdumpCheck, JsonHoldsTheSameFindings) {
  const Board board;
  PutFindingsBase(board);
  RunResult run = Fbdump({"--json", "--check", "base"}, board);
  EXPECT_EQ(run.exitCode, 3);
  // UTF-8 as it is, escapes only where JSON needs them (the reader takes nothing else).
  EXPECT_NE(run.out.find("\"name\": \"M\xC3\x9CLL.ZIP\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"recordName\": \"B\\u0001.ZIP\""), std::string::npos) << run.out;
  EXPECT_EQ(ParseJson(run.out), ParseJson(kFindingsJson)) << run.out;
}

// The exit code tells the findings that cost the next zub run an entry or that it cannot judge
// (3: it drops the entry, or reads its record to test it or to resolve its pair, and cannot read
// it or finds another name there) from those it only reports (1), one finding a case: the same
// finding of an entry that the run never reads (a name with '.' in no pair) gives 1.
TEST(FbdumpCheck, ExitCodeTellsWhetherTheNextRunLosesAnEntry) {
  const uint16_t noFile = kFlagNoFile;
  struct Case {
    const char* what;
    const char* kind;                 // the one finding's kind
    std::vector<RecordSpec> records;  // of area 0's files.dat
    std::vector<EntrySpec> entries;
    int exitCode;
  } cases[] = {
      {"nothing", "", {{"README"}}, {{"README", 0, 0}}, 0},
      {"faulty", "faulty", {{"README", noFile}}, {{"README", 0, 0}}, 3},
      {"no area, tested", "no-area", {{"A.ZIP"}}, {{"A.ZIP", 0, 0}, {"README", 4, 0}}, 3},
      {"no area, never read", "no-area", {{"A.ZIP"}}, {{"A.ZIP", 0, 0}, {"B.ZIP", 4, 0}}, 1},
      {"no area, in a pair", "no-area", {{"A.ZIP"}}, {{"A.ZIP", 0, 0}, {"A.ZIP", 4, 0}}, 3},
      {"past the end, tested", "past-end", {{"A.ZIP"}}, {{"A.ZIP", 0, 0}, {"README", 0, 1}}, 3},
      {"past the end, never read", "past-end", {{"A.ZIP"}}, {{"A.ZIP", 0, 0}, {"B.ZIP", 0, 1}}, 1},
      {"past the end, in a pair", "past-end", {{"A.ZIP"}}, {{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}}, 3},
      {"another name, tested", "other-name", {{"NOTES"}}, {{"README", 0, 0}}, 3},
      {"another name, never tested", "other-name", {{"B.ZIP"}}, {{"A.ZIP", 0, 0}}, 1},
      {"apart",
       "apart",
       {{"A.ZIP"}, {"B.ZIP"}, {"A.ZIP"}},
       {{"A.ZIP", 0, 0}, {"B.ZIP", 0, 1}, {"A.ZIP", 0, 2}},
       1},
  };
  for (const Case& c : cases) {
    const Board board({{"area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}})},
                       {"areas/a000/files.dat", FilesDatBytes(c.records)},
                       {"maxfiles.idx", IndexBytes(c.entries)}});
    const RunResult run = Fbdump({"--check"}, board);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what << "\n" << run.out;
    if (c.exitCode != 0) {
      EXPECT_NE(run.out.find(Format("\n%-16s%9u", c.kind, 1u)), std::string::npos) << c.what << "\n"
                                                                                   << run.out;
    }
  }
}

// Bases generated well-formed have nothing to find: with Linux paths and with drive paths
// whose case differs from the files'.
TEST(FbdumpCheck, CleanBasesHaveNoFindings) {
  for (bool drive : {false, true}) {
    const Board board;
    std::vector<std::string> args = {"base",    "--quiet",   "--seed",    "3",        "--areas",
                                     "5",       "--entries", "400",       "--no-dot", "0",
                                     "--dupes", "30",        "--missing", "0"};
    if (drive) args.insert(args.end(), {"--drive", "F"});
    ASSERT_EQ(board.Run(FBGEN_BIN, args).exitCode, 0);
    if (drive) board.MapDrive('f', "base");
    RunResult run = Fbdump({"--check", "base"}, board);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("index entries         400\n"
                           "records               400\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("findings                0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\n\n"), std::string::npos) << "no finding lines: " << run.out;
    Json json = ParseJson(Fbdump({"--check", "--json", "base"}, board).out);
    EXPECT_EQ(json.fields["findings"].number, 0u);
    EXPECT_EQ(json.fields["listed"].fields.size(), 10u);
    for (const auto& [kind, list] : json.fields["listed"].fields)
      EXPECT_EQ(list, Json{Json::kArray}) << kind;
  }
}

// What a zub run gets from the files.dat of the one entry (record 1), which it tests (its name
// has no '.'), as the check reports it.
TEST(FbdumpCheck, FilesDatThatZubCannotReadOrThatEndsEarly) {
  const std::string twoRecords = FilesDatBytes({{"A.ZIP"}, {"README"}}, 100);
  const std::string entry = "entry 0 README area 0 record 1: ";
  const std::string path = "areas/a000/files.dat";
  const std::string aUnreached = "unreached     area 0 record 0 A.ZIP: " + path + "\n";
  struct Case {
    const char* what;
    std::optional<std::string> filesDat;  // none: missing; "/": a directory
    std::string filesBbs;
    std::string lines;  // the finding lines
    int exitCode;       // 3 when zub cannot read the entry's record, 1 for the unreached record
  } cases[] = {
      {"missing", std::nullopt, "", "no-files-dat  " + entry + path + " RC = 2\n", 3},
      {"a directory", "/", "", "no-files-dat  " + entry + path + " RC = 5\n", 3},
      {"record length 37", FilesDatBytes({{"A.ZIP"}, {"README"}}, 37), "",
       "no-files-dat  " + entry + path + " RC = 13\n", 3},
      {"too short to state a length", std::string("A.ZIP\0\0\0", 8), "",
       "no-files-dat  " + entry + path + " RC = 38\n", 3},
      {"files.bbs path without '.'", twoRecords, "areas/a000/files",
       "no-files-dat  " + entry + "(no files.dat path) RC = 3\n", 3},
      {"empty", "", "", "past-end      " + entry + path + " holds no record\n", 3},
      // Record 1 is there when the file holds its first 64 bytes.
      {"last record 63 bytes", twoRecords.substr(0, 163), "",
       "past-end      " + entry + path + " holds 1 record\n" + aUnreached, 3},
      {"last record 64 bytes", twoRecords.substr(0, 164), "", aUnreached, 1},
      {"whole", twoRecords, "", aUnreached, 1},
  };
  for (const Case& c : cases) {
    const Board board(
        {{"area.dat", AreaDatBytes({{"Utils", "areas/a000/",
                                     c.filesBbs.empty() ? "areas/a000/files.bbs" : c.filesBbs}})},
         {"maxfiles.idx", IndexBytes({{"README", 0, 1}})}});
    MakeDir(board / "areas/a000");
    if (c.filesDat == "/")
      MakeDir(board / "areas/a000/files.dat");
    else if (c.filesDat)
      board.Put("areas/a000/files.dat", *c.filesDat);
    RunResult run = Fbdump({"--check"}, board);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
    size_t blank = run.out.find("\n\n");
    EXPECT_EQ(blank == std::string::npos ? "" : run.out.substr(blank + 2), c.lines) << c.what;
  }
}

// The first 20 by entry number are listed, though the entries of area 1 are met after all
// those of area 0.
TEST(FbdumpCheck, ListsTwentyOfEachKindUnlessAllAreAsked) {
  std::vector<EntrySpec> entries = {{"A.ZIP", 0, 0}};
  for (uint16_t i = 1; i <= 22; ++i) entries.push_back({"LATE.ZIP", uint16_t(i % 2), i});
  entries.push_back({"B.ZIP", 1, 0});
  const Board board(
      {{"area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}, {"Games", "areas/a001/", ""}})},
       {"areas/a000/files.dat", FilesDatBytes({{"A.ZIP"}})},
       {"areas/a001/files.dat", FilesDatBytes({{"B.ZIP"}})},
       {"maxfiles.idx", IndexBytes(entries)}});
  auto line = [](int i) {
    return "past-end      entry " + std::to_string(i) + " LATE.ZIP area " + std::to_string(i % 2) +
           " record " + std::to_string(i) + ": areas/a00" + std::to_string(i % 2) +
           "/files.dat holds 1 record\n";
  };
  std::string first20;
  for (int i = 1; i <= 20; ++i) first20 += line(i);
  const std::string summary = "past-end               22";
  for (bool all : {false, true}) {
    std::vector<std::string> args = {"--check"};
    if (all) args.push_back("--all");
    RunResult run = Fbdump(args, board);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.out.find(summary), std::string::npos) << run.out;
    EXPECT_EQ(
        run.out.substr(run.out.find("\n\n") + 2),
        first20 + (all ? line(21) + line(22) : "past-end      and 2 more (--all lists them)\n"));
    args.push_back("--json");
    Json json = ParseJson(Fbdump(args, board).out);
    std::vector<Json>& listed = json.fields["listed"].fields["past-end"].items;
    ASSERT_EQ(listed.size(), all ? 22u : 20u);
    for (size_t k = 0; k < listed.size(); ++k) EXPECT_EQ(listed[k].fields["entry"].number, k + 1);
  }
}

// A files.dat longer than 65,536 records: the records from number 65536 on, which no entry can
// reach (a record number has 16 bits), are counted, with one line per files.dat, and neither
// read nor listed one by one, even with --all; those before are listed as ever. The last size is
// a sparse file of 640 MB, whose records out of reach once made the check print 860 MB.
TEST(FbdumpCheck, RecordsPastTheLastRecordNumberAreCountedNotListed) {
  struct Case {
    uint64_t size;        // of files.dat, whose records have 64 bytes
    uint64_t records;     // as the check counts them
    uint64_t outOfReach;  // of them
  } cases[] = {
      {65536 * 64, 65536, 0},
      {65537 * 64 + 10, 65537, 1},  // a last 10 bytes that hold no record
      {640ull << 20, 10485760, 10420224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Board board({{"area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}})},
                       {"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}})},
                       {"areas/a000/files.dat", FilesDatBytes({{"A.ZIP"}})}});
    ASSERT_EQ(truncate((board / "areas/a000/files.dat").c_str(), static_cast<off_t>(c.size)), 0);
    const std::string line =
        Format("out-of-reach  area 0 records 65536 to %llu: areas/a000/files.dat\n",
               static_cast<unsigned long long>(65535 + c.outOfReach));
    for (bool all : {false, true}) {
      std::vector<std::string> args = {"--check"};
      if (all) args.push_back("--all");
      const RunResult run = Fbdump(args, board);
      EXPECT_EQ(run.exitCode, 1);
      auto count = [](const char* key, uint64_t value) {
        return Format("\n%-16s%9llu", key, static_cast<unsigned long long>(value));
      };
      EXPECT_NE(run.out.find(count("records", c.records) + "\n"), std::string::npos)
          << run.out.substr(0, 2000);
      EXPECT_NE(run.out.find(count("unreached", 65535)), std::string::npos);
      EXPECT_NE(run.out.find(count("out-of-reach", c.outOfReach) +
                             "  files.dat records past 65535, which no index entry can reach\n"),
                std::string::npos);
      // 20 or all 65,535 unreached records, and the line of the file when it has records out of
      // reach, at the end.
      const size_t lines = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '\n'));
      EXPECT_EQ(lines, 17 + (all ? 65535 : 21) + (c.outOfReach > 0));
      EXPECT_EQ(run.out.ends_with(line), c.outOfReach > 0);
      EXPECT_NE(run.out.find(all ? "unreached     area 0 record 65535 : areas/a000/files.dat\n"
                                 : "unreached     and 65515 more (--all lists them)\n"),
                std::string::npos);

      args.push_back("--json");
      Json json = ParseJson(Fbdump(args, board).out);
      EXPECT_EQ(json.fields["records"].number, c.records);
      EXPECT_EQ(json.fields["findings"].number, 65535 + c.outOfReach);
      EXPECT_EQ(json.fields["counts"].fields["out-of-reach"].number, c.outOfReach);
      EXPECT_EQ(json.fields["listed"].fields["unreached"].items.size(), all ? 65535u : 20u);
      const std::vector<Json>& files = json.fields["listed"].fields["out-of-reach"].items;
      ASSERT_EQ(files.size(), c.outOfReach > 0 ? 1u : 0u);
      if (files.empty()) continue;
      Json file = files[0];
      EXPECT_EQ(file.fields["first"].number, 65536u);
      EXPECT_EQ(file.fields["last"].number, 65535 + c.outOfReach);
      EXPECT_EQ(file.fields["path"].text, "areas/a000/files.dat");
    }
  }
}

// Without a readable area.dat or maxfiles.idx there is nothing to check: exit 2, the reason on
// standard error, nothing on standard output. A zub that replaces the index holds it open for
// writing; the check then finds it in use.
TEST(FbdumpCheck, BaseThatCannotBeReadGivesTwo) {
  const std::string index = IndexBytes({{"A.ZIP", 0, 0}});
  const std::string areas = AreaDatBytes({{"Utils", "areas/a000/", ""}});
  struct Case {
    std::optional<std::string> areaDat, maxfilesIdx;
    bool holdIndex = false;
    const char* message;
  } cases[] = {
      {std::nullopt, index, false, "fbdump: ./area.dat cannot be read, RC = 2\n"},
      {std::string("\0\0\0\0\x10", 5), index, false,
       "fbdump: ./area.dat cannot be read, RC = 38\n"},
      {std::string(1056, '\0'), index, false, "fbdump: ./area.dat cannot be read, RC = 87\n"},
      {areas, std::nullopt, false, "fbdump: ./maxfiles.idx cannot be read, RC = 2\n"},
      {areas, index, true, "fbdump: ./maxfiles.idx cannot be read, RC = 32\n"},
  };
  for (const Case& c : cases) {
    const Board board;
    if (c.areaDat) board.Put("area.dat", *c.areaDat);
    if (c.maxfilesIdx) board.Put("maxfiles.idx", *c.maxfilesIdx);
    HFile held;
    if (c.holdIndex) {
      ASSERT_EQ(DosOpen((board / "maxfiles.idx").c_str(), OpenMode::kAppendOrCreate, &held), 0);
    }
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"--check"};
      if (json) args.push_back("--json");
      RunResult run = Fbdump(args, board);
      EXPECT_EQ(run.exitCode, 2) << c.message;
      EXPECT_EQ(run.out, c.message);
    }
    if (held.isOpen()) DosClose(&held);
  }
  const Board board;
  RunResult run = Fbdump({"--check", "nowhere"}, board);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "fbdump: nowhere: No such file or directory\n");
}

// After a migration that renamed the names to UTF-8 while area.dat keeps the code page's bytes:
// area 0's directory areas/M\x9ASIK/ (CP437 "MÜSIK") is there only as areas/MÜSIK/ in UTF-8, and
// the check names the UTF-8 spelling it found; "MüLL.ZIP" (0x81) and "MÜLL.ZIP" (0x9A) are names
// equal apart from case in the code page; the base's own directory, b\xE4se, is no UTF-8 and
// stands escaped in the text, as its bytes stand beside it in the JSON.
TEST(FbdumpCheck, NamesTheSlipsOfAMigrationToUtf8) {
  const Board board;
  const std::string base = "b\xE4se";
  board.Put({
      {base + "/area.dat", AreaDatBytes({{"Musik", "areas/M\x9ASIK/", ""}, {"Text", "t/", ""}})},
      {base + "/areas/M\xC3\x9CSIK/files.dat", FilesDatBytes({{"A.ZIP"}})},
      {base + "/t/files.dat", FilesDatBytes({{"M\x81LL.ZIP"}, {"M\x9ALL.ZIP"}})},
      {base + "/maxfiles.idx",
       IndexBytes({{"A.ZIP", 0, 0}, {"M\x81LL.ZIP", 1, 0}, {"M\x9ALL.ZIP", 1, 1}})},
  });
  for (const char* page : {"437", "850"}) {
    RunResult run = Fbdump({"--codepage", page, "--check", base}, board);
    EXPECT_EQ(run.exitCode, 1) << page;  // the run never reads A.ZIP's record
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "base            b\\xE4se") << page;
    EXPECT_NE(run.out.find("no-files-dat  entry 0 A.ZIP area 0 record 0: areas/M\u00dcSIK/files.dat"
                           " RC = 3, but there in UTF-8 as areas/M\u00dcSIK/files.dat (area.dat"
                           " holds the code page's bytes)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("case-equal    M\u00fcLL.ZIP, M\u00dcLL.ZIP: entries 1, 2\n"),
              std::string::npos)
        << run.out;
  }
  const Json json = ParseJson(Fbdump({"--check", "--json", base}, board).out);
  EXPECT_EQ(json.fields.at("baseHex").text, "62e47365");
  const Json& missing = json.fields.at("listed").fields.at("no-files-dat").items.at(0);
  EXPECT_EQ(missing.fields.at("utf8Path").text, "areas/M\u00dcSIK/files.dat");
  EXPECT_EQ(missing.fields.at("utf8PathHex").text, "61726561732f4dc39c53494b2f66696c65732e646174");
  EXPECT_EQ(json.fields.at("counts").fields.at("case-equal").number, 1u);
}

// Run by root in a board that another user owns, the check and the plan read it as that user: a
// files.dat of a third user, closed to the owner, cannot be read (RC = 5), as in the owner's own
// run, though root could read it.
TEST(FbdumpCheck, RootReadsABoardAsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the board to other users";
  const Board board({
      {"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}, {"AREA1", "a1/", ""}})},
      {"maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 1, 0}})},
      {"a0/files.dat", FilesDatBytes({{"A.ZIP"}})},
      {"a1/files.dat", FilesDatBytes({{"A.ZIP"}})},
  });
  board.GiveTo(54321, 54320, 0755);
  ASSERT_EQ(chown((board / "a1/files.dat").c_str(), 54323, 54323), 0);
  ASSERT_EQ(chmod((board / "a1/files.dat").c_str(), 0600), 0);
  RunResult check = Fbdump({"--check"}, board);
  EXPECT_EQ(check.exitCode, 3) << check.out;
  EXPECT_NE(check.out.find("no-files-dat  entry 1 A.ZIP area 1 record 0: a1/files.dat RC = 5\n"),
            std::string::npos)
      << check.out;
  RunResult plan = Fbdump({"--plan", "--json"}, board);
  ASSERT_EQ(plan.exitCode, 0) << plan.out;
  const Json pairs = ParseJson(plan.out).fields.at("pairs");
  ASSERT_EQ(pairs.items.size(), 1u);
  EXPECT_EQ(pairs.items[0].fields.at("second").fields.at("rc").number, 5u);
}

TEST(FbdumpCheck, RefusesOptionsThatDoNotGoTogether) {
  const Board board;
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--check", "a", "b"}, {"--check", "--kind", "index"}, {"--all", "x.idx"}, {"--json"}}) {
    RunResult run = Fbdump(args, board);
    EXPECT_EQ(run.exitCode, 2) << args[0];
    EXPECT_NE(run.out.find("(see fbdump --help)"), std::string::npos) << run.out;
  }
}

}  // namespace
