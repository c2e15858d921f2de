// Full disks: zub and garno run under a file-size limit (RLIMIT_FSIZE with SIGXFSZ ignored), at
// sizes chosen so that each file they write fails in turn. Whatever fails: no entry of
// maxfiles.idx is lost, the inputs stay byte for byte where they must, the exit code tells, and
// the run log or the console names the file that failed. (A disk that fills up is one failing
// write among others: fault_injection_test fails every write of a run in turn.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/support/format.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

// A base of 4096 entries (64 KiB of index, 16 pages): three faulty entries, 512 duplicate
// pairs, the rest single names. A run with -D writes a request index smaller than the new
// index and a report larger than the old one.
struct Base {
  std::string areaDat, filesDat, index;

  Base() {
    areaDat = AreaDatBytes({{"AREA0", "", ""}});
    std::vector<RecordSpec> records;
    std::vector<EntrySpec> entries;
    for (uint16_t i = 0; i < 3; ++i) {
      entries.push_back({Format("NOFILE%u", i), 0, i});
      records.push_back({Format("NOFILE%u", i), kFlagNoFile, DosDate::From(1, 1, 1999)});
    }
    for (uint16_t i = 3; entries.size() < 4096; ++i) {
      const std::string name = Format("N%05u.ZIP", i);
      const int copies = i < 3 + 512 ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        entries.push_back({name, 0, static_cast<uint16_t>(records.size())});
        records.push_back({name, 0x0041, DosDate::From(1 + c, 2, 2001), 7, 1000});
      }
    }
    filesDat = FilesDatBytes(records);
    index = IndexBytes(entries);
  }

  Files AsFiles() const {
    return {{"area.dat", areaDat}, {"files.dat", filesDat}, {"maxfiles.idx", index}};
  }
};

bool HasErrorLine(const std::string& log, const std::string& text) {
  std::vector<std::string> lines = LogTexts(log);
  return std::find(lines.begin(), lines.end(), "! " + text) != lines.end();
}

// The sizes of the files of a whole run with -D and no limits.
struct Sizes {
  std::string rebuilt;  // the new index
  size_t request = 0, report = 0, log = 0;
};

Sizes WholeRun(const Base& base) {
  const Board board(base.AsFiles());
  RunResult run = board.Run(ZUB_BIN, {"-D"});
  EXPECT_EQ(run.exitCode, 0);
  Sizes sizes;
  sizes.rebuilt = board.Get("maxfiles.idx");
  sizes.request = board.Get("request.idx").size();
  sizes.report = board.Get("Dupe.txt").size();
  sizes.log = board.Get("zub.log").size();
  return sizes;
}

// What a case expects of a zub run: the file whose failure is logged (nullptr: none, exit code
// 0), whether maxfiles.idx was replaced, and files whose failure must not be logged.
struct ZubCase {
  const char* what;
  long limit;
  const char* failed;
  bool replaced;
  std::vector<std::string> notFailed;
};

void CheckZubRun(const ZubCase& c, const Board& board, const RunResult& run, const Base& base,
                 const Sizes& sizes) {
  SCOPED_TRACE(c.what);
  const std::string log = board.Get("zub.log");
  EXPECT_EQ(run.exitCode, c.failed ? 2 : 0);
  if (c.failed) {
    EXPECT_TRUE(HasErrorLine(log, Format("Error File   : %s RC = 112", c.failed))) << log;
  }
  for (const std::string& file : c.notFailed)
    EXPECT_FALSE(HasErrorLine(log, Format("Error File   : %s RC = 112", file.c_str()))) << log;
  // Nothing lost: the old index, or the new one with the old one beside it.
  const std::string index = board.Get("maxfiles.idx");
  if (c.replaced) {
    EXPECT_EQ(index, sizes.rebuilt);
    EXPECT_EQ(board.Get("maxfiles.old"), base.index);
  } else {
    EXPECT_EQ(index, base.index);
  }
  for (const std::string& name : ListDir(board.path())) EXPECT_NE(name.substr(0, 10), "maxfiles.t");
  EXPECT_EQ(board.Get("area.dat"), base.areaDat);
  EXPECT_EQ(board.Get("files.dat"), base.filesDat);
}

const char* const kOld = "maxfiles.old";
const char* const kIndex = "maxfiles.idx";
const char* const kRequest = "request.idx";
const char* const kReport = "Dupe.txt";

TEST(FullDisk, ZubUnderFileSizeLimits) {
  const Base base;
  const Sizes sizes = WholeRun(base);
  ASSERT_GT(sizes.report, base.index.size());
  ASSERT_LT(sizes.log, base.index.size());
  const long old = static_cast<long>(base.index.size());
  const long report = static_cast<long>(sizes.report);
  // The new index and request.idx are never longer than the copy made before them, so a
  // file-size limit reaches them only together with the copy; fault_injection_test fails them.
  const ZubCase cases[] = {
      {"copy to maxfiles.old one byte short", old - 1, kOld, false, {}},
      {"copy whole, report cut", old, kReport, true, {kOld, kIndex, kRequest}},
      {"report one byte short", report - 1, kReport, true, {kOld, kIndex, kRequest}},
      {"everything fits", report, nullptr, true, {kOld, kIndex, kRequest, kReport}},
  };
  for (const ZubCase& c : cases) {
    const Board board(base.AsFiles());
    RunOptions options = board.Options();
    options.fileSizeLimit = c.limit;
    RunResult run = RunProgram(ZUB_BIN, {"-D"}, options);
    CheckZubRun(c, board, run, base, sizes);
  }
}

// The disk fills up while request.idx is written (each write of its new file failed in turn
// with ENOSPC by the test build): the board's last good request.idx stays whole, the run says
// why and leaves no scratch file.
TEST(FullDisk, RequestIndexStaysWholeWhileItsNewFileCannotBeWritten) {
  std::vector<RecordSpec> records;
  std::vector<EntrySpec> entries;
  // 6000 names, every other one twice: request.idx takes 6000 entries, gathered in two blocks.
  for (uint16_t i = 0; i < 6000; ++i) {
    for (int copies = i % 2 ? 1 : 2; copies > 0; --copies)
      entries.push_back({Format("N%05u.ZIP", unsigned{i}), 0, i});
    records.push_back({Format("N%05u.ZIP", unsigned{i}), 0x0041});
  }
  const std::string earlier = IndexBytes({{"EARLIER.ZIP", 0, 0}});
  const Files files = {{"area.dat", AreaDatBytes({{"AREA0", "", ""}})},
                       {"files.dat", FilesDatBytes(records)},
                       {"maxfiles.idx", IndexBytes(entries)},
                       {"request.idx", earlier}};
  unsigned met = 0;
  for (unsigned n = 1; n < 60; ++n) {
    const Board board(files);
    const std::string report = board.Beside("faults");
    const RunResult run = board.Run(
        ZUB_FAULTS_BIN, {},
        {Format("FB_FAULT=pwrite %u 28", n), "FB_FAULT_REPORT=" + report});
    const std::string faults = ReadFile(report);
    if (faults.find("failed pwrite") == std::string::npos) break;       // past the run's last write
    if (faults.find(" maxfiles.t00\n") == std::string::npos) continue;  // not request.idx's
    SCOPED_TRACE(n);
    ++met;
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(board.Get("request.idx"), earlier);
    EXPECT_TRUE(HasErrorLine(board.Get("zub.log"), "Error File   : request.idx RC = 112"));
    EXPECT_EQ(board.Errors(),
              "zub: Error File   : request.idx RC = 112 (disk full); 1 problem, see zub.log\n");
    for (const std::string& name : ListDir(board.path()))
      EXPECT_NE(name.substr(0, 10), "maxfiles.t");
  }
  EXPECT_EQ(met, 2u);
}

// The disk is full as the log's first line is written: standard error names the log, not a
// finding that a later "!" line tells.
TEST(FullDisk, ALostLogLineIsNamedOnStandardError) {
  const Base base;
  for (unsigned n = 1; n < 20; ++n) {
    const Board board(base.AsFiles());
    const std::string report = board.Beside("faults");
    const RunResult run = board.Run(
        ZUB_FAULTS_BIN, {},
        {Format("FB_FAULT=pwrite %u", n), "FB_FAULT_ERRNO=28", "FB_FAULT_REPORT=" + report});
    if (ReadFile(report).find(" zub.log\n") == std::string::npos) continue;
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(board.Errors().rfind("zub: Error File   : zub.log RC = 112 (disk full); ", 0), 0u)
        << board.Errors();
    return;
  }
  FAIL() << "no write of the log met";
}

TEST(FullDisk, GarnoNewFileCutShort) {
  std::vector<RecordSpec> records;
  for (uint32_t i = 0; i < 1000; ++i)
    records.push_back({Format("F%u.ZIP", i), i % 2 ? uint16_t{0x0041} : uint16_t{0x0043}});
  const std::string input = FilesDatBytes(records);  // 64000 bytes
  struct Case {
    const char* what;
    long limit;  // bytes
    bool fails;
  } cases[] = {
      {"limit one byte short", static_cast<long>(input.size()) - 1, true},
      {"limit just enough", static_cast<long>(input.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Board board({{"files.dat", input}});
    RunOptions options = board.Options();
    options.fileSizeLimit = c.limit;
    RunResult run = RunProgram(GARNO_BIN, {"files.dat"}, options);
    if (c.fails) {
      EXPECT_EQ(run.exitCode, 112);
      EXPECT_NE(run.out.find("files.new"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find("RC = 112\r\n"), std::string::npos) << run.out;
      EXPECT_EQ(board.Get("files.dat"), input);
    } else {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_NE(board.Get("files.dat"), input);
    }
    EXPECT_EQ(ListDir(board.path()), std::vector<std::string>{"files.dat"});
  }
}

}  // namespace
