// End-to-end tests of garno: the real binary on files.dat files in temporary directories, with
// its whole console output and every file it leaves behind compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

// Standard output stays as it is; a run that does not end with 0 says on standard error, in one
// line, that the input was not changed and why.
TEST(Garno, AFailedRunSaysWhyOnStandardError) {
  const std::string input = FilesDatBytes({{"ONE.ZIP", 0x0041}});
  struct Case {
    const char* what;
    const char* path;
    bool readOnly;
    int exitCode;
    const char* error;
    bool newNamesTaken = false;  // files.new and files.new.1 to .999 are the sysop's files
  } cases[] = {
      {"a sound run", "files.dat", false, 0, ""},
      {"a missing input", "other.dat", false, 2,
       "garno: other.dat not changed: it is missing (RC = 2)\n"},
      {"a read-only input", "files.dat", true, 5,
       "garno: files.dat not changed: its owner made it read-only (RC = 5)\n"},
      {"no '.' in the path", "filesdat", false, 87,
       "garno: filesdat not changed: no '.' in the path, or no usable record length (RC = 87)\n"},
      {"every name of the new file taken", "files.dat", false, 5,
       "garno: files.dat not changed: files.new and files.new.1 to files.new.999 are all taken "
       "(RC = 5)\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.Put({{"files.dat", input}});
    if (c.readOnly) chmod((board / "files.dat").c_str(), 0444);
    for (int n = 0; c.newNamesTaken && n < 1000; ++n)
      board.Put(n == 0 ? "files.new" : "files.new." + std::to_string(n), "the sysop's\n");
    RunResult result = board.Run(GARNO_BIN, {c.path});
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(board.Errors(), c.error);
    if (c.exitCode == 0) {
      EXPECT_EQ(result.out, "Limit free for      ONE.ZIP complete \r\n");
    }
  }
}

// Fills the bytes of each record that garno must not look at (16 on) and the bytes after the
// last whole record with a pattern, so that a shifted or dropped byte shows.
std::string Patterned(std::string bytes, size_t recordLength) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    bool unnamed = i % recordLength >= 16 || i >= bytes.size() / recordLength * recordLength;
    if (unnamed) bytes[i] = static_cast<char>(0x80 | (i * 37 % 127));
  }
  return bytes;
}

void SetFlags(std::string* bytes, size_t offset, uint16_t flags) {
  (*bytes)[offset + 14] = static_cast<char>(flags & 0xFF);
  (*bytes)[offset + 15] = static_cast<char>(flags >> 8);
}

TEST(Garno, PrintsTheUsageLineWithoutArgument) {
  Board board;
  RunResult result = board.Run(GARNO_BIN, {});
  EXPECT_EQ(result.out, "Syntax  GARNO C:\\Uploads\\Files.dat \r\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(ListDir(board.path()).empty());
}

// One record per row: only the whole word 0x0041 changes; every record gets its line.
TEST(Garno, MakesExactly0041LimitFreeAndReportsEveryRecord) {
  struct Row {
    const char* name;
    uint16_t flags;
    uint16_t after;
    const char* line;
  } rows[] = {
      {"README.TXT", 0x0041, 0x0071, "Limit free for   README.TXT complete \r\n"},
      {"A.ZIP", 0x0043, 0x0043,
       "Limit free for        A.ZIP error Flag expected 41hex but Flag is 43hex \r\n"},
      {"ABCDEFGHIJKL", 0x0071, 0x0071, "Limit free for ABCDEFGHIJKL complete \r\n"},
      {"HIGH.ZIP", 0x0141, 0x0141,
       "Limit free for     HIGH.ZIP error Flag expected 41hex but Flag is 141hex \r\n"},
      {"SWAP.ZIP", 0x4100, 0x4100,
       "Limit free for     SWAP.ZIP error Flag expected 41hex but Flag is 4100hex \r\n"},
      {"ZERO.ZIP", 0x0000, 0x0000,
       "Limit free for     ZERO.ZIP error Flag expected 41hex but Flag is 0hex \r\n"},
      {"CASE.ZIP", 0x01A3, 0x01A3,
       "Limit free for     CASE.ZIP error Flag expected 41hex but Flag is 1A3hex \r\n"},
      {"ALL.ZIP", 0xFFFF, 0xFFFF,
       "Limit free for      ALL.ZIP error Flag expected 41hex but Flag is FFFFhex \r\n"},
      {"", 0x0041, 0x0071, "Limit free for              complete \r\n"},
      // A whole name field of control bytes, each shown as four characters: the longest line.
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10", 0xABCD, 0xABCD,
       "Limit free for \\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x0B\\x0C\\x0E\\x0F\\x10 "
       "error Flag expected 41hex but Flag is ABCDhex \r\n"},
  };
  std::vector<RecordSpec> before, after;
  std::string lines;
  for (const Row& row : rows) {
    before.push_back({row.name, row.flags, DosDate::From(24, 12, 1995), 7, 12345});
    after.push_back({row.name, row.after, DosDate::From(24, 12, 1995), 7, 12345});
    lines += row.line;
  }
  Board board;
  // A second argument is ignored.
  board.Put({{"files.dat", Patterned(FilesDatBytes(before), 64)}, {"other.dat", "other"}});

  RunResult result = board.Run(GARNO_BIN, {"files.dat", "other.dat"});

  EXPECT_EQ(result.out, lines);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Snapshot(board.path()),
            (Files{{"files.dat", Patterned(FilesDatBytes(after), 64)}, {"other.dat", "other"}}));
}

// The new file takes the input's place by a rename (a new inode, never the old one rewritten),
// with the input's permission bits rather than those of a newly created file. An input in which
// no record changes is left as it is (its inode and times, which a board holding it open needs),
// with the same lines and exit code, and the new file (emptied by the run) is gone.
TEST(Garno, ReplacesTheInputByRenameOnlyWhenARecordChanges) {
  struct Case {
    const char* what;
    std::vector<RecordSpec> before;
    std::vector<RecordSpec> after;
    const char* out;
    bool replaced;
  } cases[] = {
      {"a limited record",
       {{"A.ZIP", 0x0041}, {"B.ZIP", 0x0071}},
       {{"A.ZIP", 0x0071}, {"B.ZIP", 0x0071}},
       "Limit free for        A.ZIP complete \r\n"
       "Limit free for        B.ZIP complete \r\n",
       true},
      {"limit-free and other records only",
       {{"A.ZIP", 0x0071}, {"B.ZIP", 0x0043}},
       {{"A.ZIP", 0x0071}, {"B.ZIP", 0x0043}},
       "Limit free for        A.ZIP complete \r\n"
       "Limit free for        B.ZIP error Flag expected 41hex but Flag is 43hex \r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.Put({{"files.dat", Patterned(FilesDatBytes(c.before), 64) + "tail"},
               {"files.new", "an earlier run's"}});
    std::string input = board / "files.dat";
    ASSERT_EQ(chmod(input.c_str(), 0604), 0);
    // An old time of change: a file that is rewritten shows the present one.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), old, 0), 0);
    struct stat before, after;
    ASSERT_EQ(stat(input.c_str(), &before), 0);

    RunResult result = board.Run(GARNO_BIN, {"files.dat"});

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(board.Errors(), "");
    ASSERT_EQ(stat(input.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    EXPECT_EQ(after.st_mtim.tv_sec != before.st_mtim.tv_sec, c.replaced);
    // A file at the new path, kept there by an earlier run, is never emptied: the new file took
    // the next free name.
    EXPECT_EQ(Snapshot(board.path()),
              (Files{{"files.dat", Patterned(FilesDatBytes(c.after), 64) + "tail"},
                     {"files.new", "an earlier run's"}}));
  }
}

// Records of any length from 16 on are copied whole, with the stride of record 0; the bytes
// after the last whole record go to the end of the new file unchanged.
TEST(Garno, CopiesWholeRecordsWithTheStrideOfRecordZero) {
  struct Case {
    const char* what;
    uint8_t recordLength;
    size_t records;
    size_t tail;
    uint8_t laterLength;  // recordLength byte of records 1 on; 0: the same as record 0
  } cases[] = {
      {"10 records of 64 and 20 bytes more", 64, 10, 20, 0},
      {"shortest records", 16, 3, 5, 0},
      {"longest records", 255, 4, 254, 0},
      {"later records claim another length", 32, 5, 0, 64},
      {"records across many read blocks", 100, 6000, 37, 0},
      {"less than one record", 64, 0, 30, 0},
      {"just the record length byte", 16, 0, 14, 0},
  };
  const uint16_t cycle[] = {0x0041, 0x0043, 0x0071};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RecordSpec> specs;
    for (size_t i = 0; i < c.records; ++i) {
      char name[32];  // 12 characters: printed without alignment blanks
      std::snprintf(name, sizeof name, "F%07zu.ZIP", i);
      specs.push_back({name, cycle[i % 3]});
    }
    std::string input = FilesDatBytes(specs, c.recordLength) + std::string(c.tail, '\0');
    input = Patterned(input, c.recordLength);
    input[13] = static_cast<char>(c.recordLength);
    for (size_t i = 1; c.laterLength && i < c.records; ++i)
      input[i * c.recordLength + 13] = static_cast<char>(c.laterLength);
    std::string expected = input;
    std::string lines;
    for (size_t i = 0; i < c.records; ++i) {
      const std::string& name = specs[i].fileName;
      if (specs[i].flags == 0x0043) {
        lines += "Limit free for " + name + " error Flag expected 41hex but Flag is 43hex \r\n";
      } else {
        lines += "Limit free for " + name + " complete \r\n";
        SetFlags(&expected, i * c.recordLength, 0x0071);
      }
    }
    Board board;
    board.Put({{"files.dat", input}});

    RunResult result = board.Run(GARNO_BIN, {"files.dat"});

    EXPECT_TRUE(result.out == lines) << result.out.substr(0, 2000);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Snapshot(board.path()) == (Files{{"files.dat", expected}}));
    EXPECT_EQ(ReadFile(board / "files.dat").size(), c.records * c.recordLength + c.tail);
  }
}

// The new path is the argument up to its last '.' with "new", wherever that '.' stands; the
// input is found as typed or by a name differing only in case, and keeps its name on disk.
TEST(Garno, WorksBesideTheLastDotAndFindsTheInputIgnoringCase) {
  struct Case {
    const char* onDisk;
    const char* argument;
  } cases[] = {
      {"bbs.v2/area1/filesdat", "bbs.v2/area1/filesdat"},  // new file bbs.new
      {"files.dat", "FILES.DAT"},                          // new file FILES.new
      {"a.b/files.dat", "a.b/files.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Board board;
    board.Put({{c.onDisk, FilesDatBytes({{"A.ZIP", 0x0041}})}});

    RunResult result = board.Run(GARNO_BIN, {c.argument});

    EXPECT_EQ(result.out, "Limit free for        A.ZIP complete \r\n");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Snapshot(board.path()), (Files{{c.onDisk, FilesDatBytes({{"A.ZIP", 0x0071}})}}));
  }
}

// Either open failing: both lines, the read-open's code as exit code, else the write-open's;
// the input untouched and a file at the new path as it was before (none when there was none).
TEST(Garno, AnswersAFailedOpenWithBothCodesAndChangesNothing) {
  const std::string dat = FilesDatBytes({{"A.ZIP", 0x0041}});
  struct Case {
    const char* what;
    Files files;
    const char* directory;  // made before the run, when given
    const char* argument;
    const char* out;
    int exitCode;
  } cases[] = {
      {"missing input",
       {},
       nullptr,
       "missing.dat",
       "Error File missing.dat open to read RC = 2\r\n"
       "Error File missing.new open to write RC = 0\r\n",
       2},
      {"missing input beside a new file",
       {{"missing.new", "keep me"}},
       nullptr,
       "missing.dat",
       "Error File missing.dat open to read RC = 2\r\n"
       "Error File missing.new open to write RC = 0\r\n",
       2},
      {"missing directory",
       {},
       nullptr,
       "nodir/files.dat",
       "Error File nodir/files.dat open to read RC = 3\r\n"
       "Error File nodir/files.new open to write RC = 3\r\n",
       3},
      {"argument with the extension new",
       {{"files.new", dat}},
       nullptr,
       "files.new",
       "Error File files.new open to read RC = 0\r\n"
       "Error File files.new open to write RC = 32\r\n",
       32},
      {"input is a directory",
       {},
       "dir.dat",
       "dir.dat",
       "Error File dir.dat open to read RC = 5\r\n"
       "Error File dir.new open to write RC = 0\r\n",
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.Put(c.files);
    if (c.directory) MakeDir(board / c.directory);

    RunResult result = board.Run(GARNO_BIN, {c.argument});

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(Snapshot(board.path()), c.files);
    if (c.directory) {
      EXPECT_TRUE(std::filesystem::is_directory(board / c.directory));
    }
  }
}

// A run that is refused: the argument, the input written under its name (when given), the
// whole console output and the exit code. The run must leave the directory as it was.
struct RefusedRun {
  std::string argument;
  std::optional<std::string> input;
  const char* out;
  int exitCode;
};

void ExpectRefused(const std::vector<RefusedRun>& cases) {
  for (const RefusedRun& c : cases) {
    SCOPED_TRACE(c.out);
    Board board;
    Files files;
    if (c.input) files[c.argument] = *c.input;
    board.Put(files);
    RunResult result = board.Run(GARNO_BIN, {c.argument});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(Snapshot(board.path()), files);
  }
}

// An input without a usable record length, or an argument without a '.', is refused before
// anything is written: one error line, a non-zero exit code, the input as it was, no new file.
TEST(Garno, RefusesAnInputWithoutUsableRecordLength) {
  std::string length0 = FilesDatBytes({{"A.ZIP", 0x0041}}, 64);
  length0[13] = 0;
  ExpectRefused({
      {"files.dat", "", "Error File files.dat zu kurz, keine Satzlaenge RC = 38\r\n", 38},
      {"files.dat", std::string(13, 'x'),
       "Error File files.dat zu kurz, keine Satzlaenge RC = 38\r\n", 38},
      {"files.dat", length0, "Error File files.dat Satzlaenge 0 ungueltig RC = 87\r\n", 87},
      {"files.dat", FilesDatBytes({{"A.ZIP", 0x0041}, {"B.ZIP", 0x0041}}, 15),
       "Error File files.dat Satzlaenge 15 ungueltig RC = 87\r\n", 87},
      {"filesdat", FilesDatBytes({{"A.ZIP", 0x0041}}),
       "Error File filesdat ohne Punkt, keine neue Datei RC = 87\r\n", 87},
      {"", std::nullopt, "Error File  ohne Punkt, keine neue Datei RC = 87\r\n", 87},
  });
}

// Names and paths show their control bytes as \xNN, so that a name such as "\n# Ende\n" keeps to
// its one line; the field's width applies to the escaped name, bytes from 0x80 up stay, and a
// name without control bytes prints as always.
TEST(Garno, ControlBytesInNamesAndPathsAreEscaped) {
  const std::string forged = "\n# Ende\n";
  struct Row {
    std::string name;
    uint16_t flags;
    const char* line;
  } rows[] = {
      {"CLEAN.ZIP", 0x0041, "Limit free for    CLEAN.ZIP complete \r\n"},
      {forged, 0x0041, "Limit free for \\x0A# Ende\\x0A complete \r\n"},
      {"\x01", 0x0071, "Limit free for         \\x01 complete \r\n"},
      {"\tX\x84", 0x0073,
       "Limit free for       \\x09X\x84 error Flag expected 41hex but Flag is 73hex \r\n"},
  };
  std::vector<RecordSpec> records;
  std::string lines;
  for (const Row& row : rows) {
    records.push_back({row.name, row.flags});
    lines += row.line;
  }
  Board board;
  const std::string dir = "dir" + forged;
  board.Put({{dir + "/files.dat", FilesDatBytes(records)}});
  RunResult result = board.Run(GARNO_BIN, {dir + "/files.dat"});
  EXPECT_EQ(result.out, lines);
  EXPECT_EQ(result.exitCode, 0);

  ExpectRefused({
      {"no" + forged + ".dat", std::nullopt,
       "Error File no\\x0A# Ende\\x0A.dat open to read RC = 2\r\n"
       "Error File no\\x0A# Ende\\x0A.new open to write RC = 0\r\n",
       2},
      {"a\x01z", std::nullopt, "Error File a\\x01z ohne Punkt, keine neue Datei RC = 87\r\n", 87},
      {"x\x7F.dat", "short", "Error File x\\x7F.dat zu kurz, keine Satzlaenge RC = 38\r\n", 38},
  });
}

std::string HundredRecords() {
  std::vector<RecordSpec> specs(100, {"A.ZIP", 0x0041});
  return Patterned(FilesDatBytes(specs), 64);
}

// A write that fails (here at a file-size limit below the new file's size) ends the run with
// the write's code: the input untouched and the new file gone.
TEST(Garno, FailedWriteLeavesTheInputAndNoNewFile) {
  Board board;
  board.Put({{"files.dat", HundredRecords()}});

  RunOptions options = board.Options();
  options.fileSizeLimit = 1000;
  RunResult result = RunProgram(GARNO_BIN, {"files.dat"}, options);

  const std::string error = "Error File files.new schreiben RC = 112\r\n";
  ASSERT_GE(result.out.size(), error.size());
  EXPECT_EQ(result.out.substr(result.out.size() - error.size()), error);
  EXPECT_EQ(result.out.find("Error"), result.out.size() - error.size());
  EXPECT_EQ(result.exitCode, 112);
  EXPECT_EQ(Snapshot(board.path()), (Files{{"files.dat", HundredRecords()}}));
}

// A rename that fails (here because the input lies on another file system than the new file
// beside the last '.') ends the run with the rename's code: the input untouched, no new file.
TEST(Garno, FailedRenameLeavesTheInputAndNoNewFile) {
  char other[] = "/dev/shm/garno_test.XXXXXX";
  if (!mkdtemp(other)) GTEST_SKIP() << "no second file system at /dev/shm";
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{other};
  Board board;
  struct stat here, there;
  ASSERT_EQ(stat(board.path().c_str(), &here), 0);
  ASSERT_EQ(stat(other, &there), 0);
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
  MakeDir(std::string(other) + "/area1");
  WriteFile(std::string(other) + "/area1/filesdat", HundredRecords());
  ASSERT_EQ(symlink(other, (board / "bbs.v2").c_str()), 0);

  RunResult result = board.Run(GARNO_BIN, {"bbs.v2/area1/filesdat"});  // new file bbs.new

  const std::string error = "Error File bbs.new umbenennen nach bbs.v2/area1/filesdat RC = 31\r\n";
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "Limit free for        A.ZIP complete \r\n";
  EXPECT_EQ(result.out, lines + error);
  EXPECT_EQ(result.exitCode, 31);
  EXPECT_EQ(ListDir(board.path()), std::vector<std::string>{"bbs.v2"});
  EXPECT_EQ(ListDir(std::string(other) + "/area1"), std::vector<std::string>{"filesdat"});
  EXPECT_EQ(ReadFile(std::string(other) + "/area1/filesdat"), HundredRecords());
}

}  // namespace
