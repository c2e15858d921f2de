// fbdump --plan as a real program: the dry run of the next zub run. On bases that fbgen builds it
// is held against a real zub run on a copy of the same base: the same entries dropped, the same
// lines logged for them and for the pairs, and the same request.idx, entry for entry. A small
// base shows the text, each way a pair is decided, and that nothing is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/base/records.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/json.h"
#include "tests/support/runner.h"

namespace {

RunResult RunIn(const Board& board, const std::string& below, const std::string& binary,
                const std::vector<std::string>& args) {
  RunOptions options = board.Options();
  options.dir = board / below;
  return RunProgram(binary, args, options);
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The request.idx that the plan's "request" gives, byte for byte.
std::string RequestBytes(const Json& plan) {
  std::vector<EntrySpec> entries;
  for (const Json& entry : plan.fields.at("request").items) {
    entries.push_back({FromHex(entry.fields.at("nameHex").text),
                       static_cast<uint16_t>(entry.fields.at("area").number),
                       static_cast<uint16_t>(entry.fields.at("record").number)});
  }
  return IndexBytes(entries);
}

// The lines the plan says the run logs: those of the dropped entries, then those of the pairs.
std::vector<std::string> PlannedLog(const Json& plan) {
  std::vector<std::string> lines;
  auto add = [&](const Json& log) {
    for (const Json& line : log.items) lines.push_back(line.text);
  };
  for (const Json& drop : plan.fields.at("dropped").items) add(drop.fields.at("log"));
  for (const Json& pair : plan.fields.at("pairs").items) {
    add(pair.fields.at("first").fields.at("log"));
    add(pair.fields.at("second").fields.at("log"));
  }
  return lines;
}

// The lines of zub.log about dropped entries and unreadable sides of pairs, without the mark
// and the time ("! 04.01.2027 10:43:36 ").
std::vector<std::string> LoggedOfDropsAndPairs(const std::string& log) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string text = log.substr(at, end - at).substr(std::min<size_t>(22, end - at));
    for (const char* marker :
         {"Error NoFile : ", "Filesbbs     : ", "Dupefile   : ", "Error open : "}) {
      if (text.rfind(marker, 0) == 0) lines.push_back(text);
    }
  }
  return lines;
}

// maxfiles.idx without the entries numbered in `drops`.
std::string WithoutEntries(const std::string& index, const Json& drops) {
  std::string kept;
  size_t next = 0;
  for (size_t i = 0; i < index.size() / IndexEntry::kSize; ++i) {
    if (next < drops.items.size() && drops.items[next].number == i) {
      ++next;
      continue;
    }
    kept += index.substr(i * IndexEntry::kSize, IndexEntry::kSize);
  }
  return kept;
}

TEST(FbdumpPlan, AgreesWithARealZubRunOnGeneratedBases) {
  struct Case {
    const char* seed;
    const char* entries;
    const char* noDot;
    const char* noFile;
    const char* missing;
    const char* runLength;
  };
  const Case cases[] = {
      {"1", "300", "30", "30", "10", "3"},   // drops, pairs, files.dat missing
      {"7", "2000", "50", "60", "25", "6"},  // long runs, many unreadable sides
      {"3", "1", "100", "100", "0", "2"},    // one entry, dropped: nothing is kept
      {"5", "500", "0", "0", "0", "4"},      // nothing tested, every record there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const Board board;
    for (const char* dir : {"plan", "run"}) {
      ASSERT_EQ(RunIn(board, "", FBGEN_BIN,
                      {"--seed", c.seed, "--entries", c.entries, "--no-dot", c.noDot, "--nofile",
                       c.noFile, "--missing", c.missing, "--run-length", c.runLength, dir})
                    .exitCode,
                0);
    }
    const Files before = Snapshot(board / "plan");
    const RunResult planned = RunIn(board, "plan", FBDUMP_BIN, {"--plan", "--json"});
    ASSERT_EQ(planned.exitCode, 0) << planned.out;
    EXPECT_EQ(Snapshot(board / "plan"), before);
    const Json plan = ParseJson(planned.out);

    const std::string index = board.Get("run/maxfiles.idx");
    ASSERT_EQ(RunIn(board, "run", ZUB_BIN, {}).exitCode, 0);
    EXPECT_EQ(board.Get("run/request.idx"), RequestBytes(plan));
    EXPECT_EQ(board.Get("run/maxfiles.idx"), WithoutEntries(index, plan.fields.at("drops")));
    EXPECT_EQ(LoggedOfDropsAndPairs(board.Get("run/zub.log")), PlannedLog(plan));
  }
}

// An area.dat shorter than one record holds no area: zub then scans nothing and writes no
// request.idx, and the plan shows neither pairs nor request entries.
TEST(FbdumpPlan, WithoutAreasPlansNoPairsAndNoRequestIndex) {
  const Board board;
  for (const char* dir : {"plan/", "run/"}) {
    board.Put({{std::string(dir) + "area.dat",
                AreaDatBytes({{"Utils", "areas/a000/", ""}}).substr(0, 600)},
               {std::string(dir) + "maxfiles.idx",
                IndexBytes({{"A.ZIP", 0, 0}, {"A.ZIP", 0, 1}, {"B.ZIP", 0, 2}})}});
  }
  const RunResult planned = RunIn(board, "plan", FBDUMP_BIN, {"--plan", "--json"});
  ASSERT_EQ(planned.exitCode, 0) << planned.out;
  const Json plan = ParseJson(planned.out);
  EXPECT_EQ(plan.fields.at("areas").number, 0u);
  EXPECT_TRUE(plan.fields.at("pairs").items.empty());
  EXPECT_TRUE(plan.fields.at("request").items.empty());
  RunIn(board, "run", ZUB_BIN, {});
  EXPECT_FALSE(board.Has("run/request.idx"));
  EXPECT_EQ(LoggedOfDropsAndPairs(board.Get("run/zub.log")), PlannedLog(plan));
}

// Area 0 holds every record; area 1's directory is missing. README is dropped; the pairs are won
// by the later date (either side), by the second at equal dates, and against an unreadable side;
// the run of Z.ZIP ends the index, and its winner is the last entry of request.idx.
void PutPlanBase(const Board& board) {
  const DosDate may2 = DosDate::From(2, 5, 2026), may5 = DosDate::From(5, 5, 2026);
  board.Put({
      {"base/area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}, {"Gone", "areas/a001/", ""}})},
      {"base/areas/a000/files.dat", FilesDatBytes({{"A.ZIP", 0, may5},
                                                   {"A.ZIP", 0, may2},
                                                   {"README", kFlagNoFile},
                                                   {"B.ZIP", 0, may2},
                                                   {"B.ZIP", 0, may5},
                                                   {"Z.ZIP", 0, may2},
                                                   {"Z.ZIP", 0, may2}})},
      {"base/maxfiles.idx", IndexBytes({{"A.ZIP", 0, 0},
                                        {"A.ZIP", 0, 1},
                                        {"README", 0, 2},
                                        {"B.ZIP", 0, 3},
                                        {"B.ZIP", 0, 4},
                                        {"B.ZIP", 1, 0},
                                        {"Z.ZIP", 0, 5},
                                        {"Z.ZIP", 0, 6}})},
  });
}

constexpr const char kPlanText[] =
    "base                base\n"
    "areas                       2\n"
    "index entries               8\n"
    "dropped                     1\n"
    "kept                        7\n"
    "duplicate pairs             4\n"
    "request.idx entries         3\n"
    "\n"
    "drop     entry 2 README area 0 record 2\n"
    "           Error NoFile : README      \n"
    "           Filesbbs     : areas/a000/files.bbs\n"
    "pair     positions 0 and 1: entry 0 A.ZIP area 0 record 0 of 05.05.2026; entry 1 A.ZIP"
    " area 0 record 1 of 02.05.2026: the first wins, its date is the later\n"
    "pair     positions 2 and 3: entry 3 B.ZIP area 0 record 3 of 02.05.2026; entry 4 B.ZIP"
    " area 0 record 4 of 05.05.2026: the second wins, its date is the later\n"
    "pair     positions 3 and 4: entry 4 B.ZIP area 0 record 4 of 05.05.2026; entry 5 B.ZIP"
    " area 1 record 0 unreadable (RC = 3), date 0: the first wins, its date is the later\n"
    "           Dupefile   : B.ZIP       \n"
    "           Error open : areas/a001/files.dat RC =   3\n"
    "pair     positions 5 and 6: entry 6 Z.ZIP area 0 record 5 of 02.05.2026; entry 7 Z.ZIP"
    " area 0 record 6 of 02.05.2026: the second wins, the dates are equal\n"
    "request  0: entry 0 A.ZIP area 0 record 0\n"
    "request  1: entry 4 B.ZIP area 0 record 4\n"
    "request  2: entry 7 Z.ZIP area 0 record 6\n";

TEST(FbdumpPlan, ShowsEachDropPairAndRequestEntryAndWritesNothing) {
  const Board board;
  PutPlanBase(board);
  const Files before = Snapshot(board / "base");
  RunResult run = RunIn(board, "", FBDUMP_BIN, {"--plan", "base"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kPlanText);
  EXPECT_EQ(Snapshot(board / "base"), before);

  const Json plan = ParseJson(RunIn(board, "base", FBDUMP_BIN, {"--plan", "--json"}).out);
  const Json& pairs = plan.fields.at("pairs");
  ASSERT_EQ(pairs.items.size(), 4u);
  const char* winners[][2] = {
      {"first", "later"}, {"second", "later"}, {"first", "later"}, {"second", "equal"}};
  for (size_t p = 0; p < 4; ++p) {
    EXPECT_EQ(pairs.items[p].fields.at("winner").text, winners[p][0]) << p;
    EXPECT_EQ(pairs.items[p].fields.at("why").text, winners[p][1]) << p;
  }
  EXPECT_EQ(pairs.items[2].fields.at("second").fields.at("rc").number, 3u);
  EXPECT_EQ(pairs.items[0].fields.at("first").fields.at("date").text, "05.05.2026");
  EXPECT_EQ(plan.fields.at("drops").items.size(), 1u);
  EXPECT_EQ(plan.fields.at("drops").items[0].number, 2u);
  EXPECT_EQ(RequestBytes(plan), IndexBytes({{"A.ZIP", 0, 0}, {"B.ZIP", 0, 4}, {"Z.ZIP", 0, 6}}));
}

TEST(FbdumpPlan, RefusesWhatItCannotPlan) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says = "fbdump: ";
  };
  const Board board;
  PutPlanBase(board);
  board.Put("empty/area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}}));
  // An index with a hole holds no entries there, and zub neither reads nor rebuilds it.
  board.Put({{"holes/area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}})},
             {"holes/areas/a000/files.dat", FilesDatBytes({{"README", kFlagNoFile}})},
             {"holes/maxfiles.idx", IndexBytes({{"README", 0, 0}})}});
  ASSERT_EQ(truncate((board / "holes/maxfiles.idx").c_str(), off_t{1} << 16), 0);
  const Case cases[] = {
      {{"--plan", "empty"}, 2},  // no maxfiles.idx
      {{"--plan", "missing"}, 2},
      {{"--plan", "--check", "base"}, 2},
      {{"--plan", "--all", "base"}, 2},
      {{"--plan", "--kind", "index", "base"}, 2},
      {{"--plan", "base", "empty"}, 2},
      {{"--plan", "holes"}, 2, "fbdump: holes/maxfiles.idx cannot be read, RC = 13\n"},
  };
  for (const Case& c : cases) {
    RunOptions options = board.Options();
    options.standardError = kJoinedToOutput;
    RunResult run = RunProgram(FBDUMP_BIN, c.args, options);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[1] << ": " << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
  }
}

}  // namespace
