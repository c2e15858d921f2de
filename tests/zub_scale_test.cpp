// zub at scale: a run on many areas under a low limit of descriptors gives the files it gives
// under a high one, and an index or area.dat whose bytes nobody wrote (a hole, as truncate
// leaves it) is refused whole, at the cost of its data, not of its size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/records.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

// A board of `areas` areas, each in a directory of its own: in each, record 0 is DUP (dated by
// its area) and record 1 NOF (NoFile). The index names every area's DUP, then every area's NOF,
// so each area's files.dat is read by the rebuild twice, far apart, and by the resolution of
// its DUP pairs: the rebuild drops every NOF, the scan resolves a pair per neighbouring DUPs.
Files ManyAreas(int areas) {
  std::vector<AreaSpec> table;
  std::vector<EntrySpec> entries;
  Files files;
  for (int k = 0; k < areas; ++k) {
    char dir[16];
    std::snprintf(dir, sizeof dir, "a%03d/", k);
    table.push_back({"AREA", dir, ""});
    const DosDate date = DosDate::From(1 + k % 28, 1 + k % 12, 1990 + k % 30);
    files.insert({std::string(dir) + "files.dat",
                  FilesDatBytes({{"DUP", kFlagsLimited, date, 1, 10}, {"NOF", kFlagNoFile}})});
  }
  for (int k = 0; k < areas; ++k) entries.push_back({"DUP", static_cast<uint16_t>(k), 0});
  for (int k = 0; k < areas; ++k) entries.push_back({"NOF", static_cast<uint16_t>(k), 1});
  files.insert({"area.dat", AreaDatBytes(table)});
  files.insert({"maxfiles.idx", IndexBytes(entries)});
  return files;
}

// The same board under a limit of 64 descriptors (soft and hard: none to raise) and under the
// test's own: the same index, request.idx and report, exit 0, and no record that a descriptor
// kept from being read.
TEST(ZubScale, ManyAreasUnderALowDescriptorLimitGiveTheSameFiles) {
  constexpr int kAreas = 300;
  const Board free(ManyAreas(kAreas)), low(ManyAreas(kAreas));
  const RunResult freely = free.Run(ZUB_BIN, {"-D"});
  RunOptions options = low.Options();
  options.openFiles = 64;
  const RunResult limited = RunProgram(ZUB_BIN, {"-D"}, options);
  ASSERT_EQ(freely.exitCode, 0) << free.Errors();
  EXPECT_EQ(limited.exitCode, 0) << low.Errors();
  EXPECT_EQ(WithoutSeconds(limited.out), WithoutSeconds(freely.out));
  for (const char* name : {"maxfiles.idx", "maxfiles.old", "request.idx", "Dupe.txt"})
    EXPECT_EQ(low.Get(name), free.Get(name)) << name;
  const std::vector<std::string> log = LogTexts(low.Get("zub.log"));
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(), [](const std::string& line) { return line[0] == '!'; }),
      kAreas * 2 + 1);  // the two lines of each NOF dropped, and their number
}

// An area's directory that the run gave up to stay within the budget and that another
// directory has replaced when the run needs it again is not walked into: its files.dat is one
// that does not open, and nothing of the other directory's records shows. The run is paused
// between the rebuild, which read every area, and the scan, which reads area 0 again.
TEST(ZubScale, ADirectoryReplacedMeanwhileIsNotTheArea) {
  const Board board(ManyAreas(300));
  const std::string gate = board.Beside("gate");
  MakeDir(gate);
  RunOptions options = board.Options();
  options.openFiles = 64;
  // Paused right before the new index is renamed over maxfiles.idx.
  options.environment = {"FB_HOOK_AT=maxfiles.idx", "FB_HOOK_CALL=rename", "FB_HOOK_PAUSE=" + gate};
  const Child run = StartProgram(ZUB_FAULTS_BIN, {"-D"}, options);
  bool reached = false;
  for (int i = 0; i < 10000 && !reached; ++i) {
    reached = FileExists(gate + "/reached");
    if (!reached) usleep(1000);
  }
  ASSERT_TRUE(reached) << "the run did not pause";
  ASSERT_EQ(rename((board / "a000").c_str(), (board / "a000.old").c_str()), 0);
  board.Put("a000/files.dat", FilesDatBytes({{"DUP", kFlagsLimited, {}, 4242, 10}}));
  WriteFile(gate + "/go", "");
  EXPECT_EQ(FinishProgram(run).exitCode, 0);
  const std::vector<std::string> log = LogTexts(board.Get("zub.log"));
  EXPECT_NE(std::find(log.begin(), log.end(), "! Error open : a000/files.dat RC =   3"), log.end());
  EXPECT_EQ(board.Get("Dupe.txt").find("4242"), std::string::npos) << "the other directory read";
}

// Under a limit that leaves no descriptor for a files.dat at all, the run fails (exit 2) and
// standard error names why; it never goes on as though the record were unreadable.
TEST(ZubScale, ARecordThatNoDescriptorReachesFailsTheRun) {
  const Board board(ManyAreas(4));
  const std::string before = board.Get("maxfiles.idx");
  bool failed = false;
  // The lowest limit under which a run still gets to its records, whatever it opens before.
  for (long limit = 8; limit < 24 && !failed; ++limit) {
    RunOptions options = board.Options();
    options.openFiles = limit;
    const RunResult run = RunProgram(ZUB_BIN, {}, options);
    const std::string errors = board.Errors();
    if (errors.find("keine Deskriptoren frei") == std::string::npos) continue;
    failed = true;
    EXPECT_EQ(run.exitCode, 2) << limit;
    EXPECT_EQ(errors.rfind("zub: Error File   : a00", 0), 0u) << errors;
  }
  EXPECT_TRUE(failed) << "no limit made a record unreachable";
}

// The bytes a file holds on the disk (its blocks), as opposed to its size.
long long DiskBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

// An index or area.dat with a hole (extended by truncate, or a hole between its entries): the run
// refuses the file with its "!" lines and exit 2, logs no line per zero entry, leaves
// maxfiles.idx as it was, and keeps maxfiles.old as sparse as the index.
TEST(ZubScale, FilesWithHolesAreRefusedWhole) {
  constexpr off_t kHole = 16 << 20;
  const std::string entries = IndexBytes({{"ONE.ZIP", 0, 0}, {"README", 0, 1}});
  struct Case {
    const char* file;
    off_t from;  // where the hole starts; the file ends kHole bytes later, or holds `tail` there
    std::string tail;
    std::vector<std::string> lines;  // the "!" lines of the log
  } cases[] = {
      {"maxfiles.idx",
       static_cast<off_t>(entries.size()),
       "",
       {"! Error File   : maxfiles.old RC =  13", "! Error File   : maxfiles.idx RC =  13",
        "! Error File   : request.idx nicht ersetzt, keine Basis in maxfiles.idx"}},
      {"maxfiles.idx",
       static_cast<off_t>(entries.size()),
       entries,
       {"! Error File   : maxfiles.old RC =  13", "! Error File   : maxfiles.idx RC =  13",
        "! Error File   : request.idx nicht ersetzt, keine Basis in maxfiles.idx"}},
      // Without areas, the entry that is tested has no files.dat.
      {"area.dat",
       1056,
       "",
       {"! Error File   : area.dat RC =  13", "! Error Lesen  : README      ",
        "! Filesdat     :  RC =   3",
        "! Error File   : request.idx nicht ersetzt, keine Basis in area.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.tail.empty() ? " ends in a hole" : " holds one"));
    const Board board({{"area.dat", AreaDatBytes({{"AREA0", "a0/", ""}})},
                       {"maxfiles.idx", entries},
                       {"a0/files.dat", FilesDatBytes({{"ONE.ZIP"}, {"README"}})}});
    const std::string path = board / c.file;
    ASSERT_EQ(truncate(path.c_str(), c.from + kHole), 0);
    if (!c.tail.empty()) {
      FILE* file = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
      ASSERT_EQ(std::fwrite(c.tail.data(), 1, c.tail.size(), file), c.tail.size());
      ASSERT_EQ(std::fclose(file), 0);
    }
    struct stat before;
    ASSERT_EQ(stat((board / "maxfiles.idx").c_str(), &before), 0);
    const RunResult run = board.Run(ZUB_BIN, {});
    EXPECT_EQ(run.exitCode, 2) << board.Errors();
    std::vector<std::string> errors;
    for (const std::string& line : LogTexts(board.Get("zub.log")))
      if (line[0] == '!') errors.push_back(line);
    EXPECT_EQ(errors, c.lines);
    struct stat after;
    ASSERT_EQ(stat((board / "maxfiles.idx").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    if (std::string(c.file) == "maxfiles.idx") {
      struct stat old;
      ASSERT_EQ(stat((board / "maxfiles.old").c_str(), &old), 0);
      EXPECT_EQ(old.st_size, before.st_size);
      EXPECT_LT(DiskBytes(board / "maxfiles.old"), 1 << 20) << "maxfiles.old made dense";
    }
  }
}

}  // namespace
