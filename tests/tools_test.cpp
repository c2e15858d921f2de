// fbgen and fbdump as real programs: a generated base read back through the record layouts,
// fbdump's tables of known files and of everything fbgen and the programs write, its answers to
// bad input, and the icon section that zub and garno carry.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/records.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

namespace {

// fbgen and fbdump run in `board`, standard error joined to standard output.
RunResult Fbgen(const std::vector<std::string>& args, const Board& board) {
  return board.RunJoined(FBGEN_BIN, args);
}
RunResult Fbdump(const std::vector<std::string>& args, const Board& board) {
  return board.RunJoined(FBDUMP_BIN, args);
}

// The newline that ends the text makes no empty last line, so a table of n rows gives n + 2 lines:
// the title, the column heads and the rows.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at runs of white space, so that a test can compare the cells of a row without its
// alignment. A cell with a blank in it counts as several words, as "RC = 3:" does.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Copies the entry out of the raw bytes. Nothing here checks i, so the caller must know that the
// index holds more than i entries.
IndexEntry EntryAt(const std::string& index, size_t i) {
  IndexEntry entry;
  std::copy_n(index.data() + i * IndexEntry::kSize, IndexEntry::kSize, entry.bytes);
  return entry;
}

// The length byte of the first record sets the step for the whole file, so filesDat must not be
// empty and its records must share one length.
FileRecord RecordAt(const std::string& filesDat, size_t r) {
  FileRecord record;
  // The cast matters from 128 on: where char is signed, a length of 200 would be read as -56 and
  // turn into a huge size_t.
  size_t length = static_cast<uint8_t>(filesDat[FileRecord::kRecordLengthOffset]);
  // A record longer than FileRecord::kSize is cut to what the type holds. A shorter one is copied
  // only up to its own length, so that no bytes of the next record get in.
  std::copy_n(filesDat.data() + r * length, std::min(length, FileRecord::kSize), record.bytes);
  return record;
}

// ---------------------------------------------------------------------------------------------
// fbgen

TEST(Fbgen, SameSeedGivesSameBytesAnotherSeedAnotherBase) {
  const Board board;
  std::vector<std::string> options = {"--areas",         "6",     "--entries", "500",
                                      "--dupes",         "30",    "--missing", "20",
                                      "--record-length", "64,100"};
  for (const char* name : {"a", "b", "c"}) {
    std::vector<std::string> args = options;
    // Bases a and b get seed 7 and c gets seed 8, with all other options equal, so a difference
    // between a and c can only come from the seed.
    args.insert(args.end(), {"--seed", name[0] == 'c' ? "8" : "7", "--quiet", name});
    RunResult run = Fbgen(args, board);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "");
  }
  Files a = Snapshot(board / "a");
  EXPECT_EQ(a, Snapshot(board / "b"));
  // 20 percent of 6 areas is 1.2, which comes out as one area without its files.dat.
  EXPECT_EQ(a.size(), 2u + 5u);  // area.dat, maxfiles.idx and 5 of 6 files.dat
  EXPECT_NE(a["maxfiles.idx"], board.Get("c/maxfiles.idx"));
}

// A base generated with every share and length set, read back through the record layouts.
TEST(Fbgen, BaseHoldsWhatTheOptionsAsk) {
  const Board board;
  RunResult run = Fbgen({"--seed",        "42",   "--areas",         "8",      "--entries", "3000",
                         "--no-dot",      "20",   "--nofile",        "25",     "--limited", "30",
                         "--dupes",       "40",   "--run-length",    "5",      "--missing", "25",
                         "--area-length", "1100", "--record-length", "64,128", "base"},
                        board);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  // --missing 25 of 8 areas makes the 2 that the summary line must name.
  EXPECT_NE(run.out.find("8 areas (2 without files.dat), 3000 index entries"), std::string::npos)
      << run.out;
  const std::string base = board / "base";

  // area.dat: 8 records of 1100 bytes; every area leads to areas/aKKK/files.dat.
  std::string areaDat = ReadFile(base + "/area.dat");
  ASSERT_EQ(areaDat.size(), 8u * 1100u);
  std::vector<std::string> filesDat(8);
  std::vector<bool> present(8);
  int missing = 0;
  for (size_t k = 0; k < 8; ++k) {
    std::vector<uint8_t> held(AreaRecord::kSize);
    // The records lie 1100 bytes apart but only the first 1056 bytes of each are copied. The other
    // 44 are what --area-length added. With the size asserted above, at least 1100 bytes are left
    // for every k, so the minimum is 1056.
    std::copy_n(areaDat.data() + k * 1100, std::min<size_t>(1056, areaDat.size() - k * 1100),
                held.begin());
    AreaRecord area{held.data()};
    EXPECT_EQ(area.recordLength(), 1100);
    std::optional<std::string> path = FilesDatPath(area);
    // An assertion and not an expectation, because the path is dereferenced from here on.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, std::string(area.downloadPath()) + "files.dat");
    // Areas 3 and 7 have no files.bbs path, yet their files.dat path was still found above.
    EXPECT_EQ(area.filesBbsPath().empty(), k % 4 == 3) << k;
    present[k] = FileExists(base + "/" + *path);
    missing += !present[k];
    if (present[k]) {
      filesDat[k] = ReadFile(base + "/" + *path);
      // The two lengths of --record-length 64,128 take turns over the areas: even areas have
      // records of 64 bytes, odd ones of 128.
      size_t length = k % 2 ? 128 : 64;
      // Whole records only. The check of the record numbers further down relies on this too.
      ASSERT_EQ(filesDat[k].size() % length, 0u);
      for (size_t r = 0; r < filesDat[k].size() / length; ++r)
        EXPECT_EQ(RecordAt(filesDat[k], r).recordLength(), length);
    }
  }
  EXPECT_EQ(missing, 2);

  // maxfiles.idx: sorted by name; every entry leads to a record of its own with its name.
  std::string index = ReadFile(base + "/maxfiles.idx");
  ASSERT_EQ(index.size(), 3000u * 16u);
  // Pairs of area and record number already seen, to find two entries that lead to the same
  // record.
  std::set<std::pair<uint16_t, uint16_t>> targets;
  // A name that occurs once is a run of 1, and only runs longer than that update longestRun, hence
  // its start at 1.
  int noDot = 0, noFile = 0, limited = 0, recordsSeen = 0, inRuns = 0, longestRun = 1;
  bool equalDatesRun = false, yearEndRun = false;
  size_t runStart = 0;
  // One step more than there are entries: at i = 3000 no entry is read, but the run that reaches
  // the end of the index is closed and counted.
  for (size_t i = 0; i <= 3000; ++i) {
    if (i < 3000) {
      IndexEntry entry = EntryAt(index, i);
      if (i > 0) {
        ASSERT_LE(EntryAt(index, i - 1).name(), entry.name()) << i;
      }
      // Must hold before the area number is used as an index into filesDat and present, which have
      // 8 elements each.
      ASSERT_LT(entry.areaNumber(), 8);
      EXPECT_TRUE(targets.insert({entry.areaNumber(), entry.recordNumber()}).second) << i;
      noDot += entry.name().find('.') == std::string_view::npos;
      const std::string& records = filesDat[entry.areaNumber()];
      // An entry may lead to an area whose files.dat is missing. There is no record to compare
      // then, and it stays out of recordsSeen, noFile and limited.
      if (present[entry.areaNumber()]) {
        // As the file is a multiple of the record length, a start below its size means that the
        // whole record is there. In area 1, record 3 starts at 384 and needs at least 512 bytes.
        ASSERT_LT(entry.recordNumber() * (entry.areaNumber() % 2 ? 128u : 64u), records.size());
        FileRecord record = RecordAt(records, entry.recordNumber());
        EXPECT_EQ(record.fileName(), entry.name());
        // noFile tests one bit, while limited compares the whole flag word, so a limited record
        // that also has the NoFile bit counts as noFile only.
        noFile += (record.flags() & kFlagNoFile) != 0;
        limited += record.flags() == kFlagsLimited;
        ++recordsSeen;
      }
      // The run goes on while the name stays the same, and runStart is kept. For the names A, B,
      // B, C the code below is reached at i = 0, 1 and 3, with lengths 0, 1 and 2, and only the
      // last of these counts as a run.
      if (i > 0 && EntryAt(index, i - 1).name() == entry.name()) continue;
    }
    // A run of equal names ends before i: look at its dates where all its records exist.
    size_t length = i - runStart;
    if (length > 1) {
      inRuns += static_cast<int>(length);
      longestRun = std::max(longestRun, static_cast<int>(length));
      // Sets, so that their sizes give the number of different dates in the run, and of different
      // years among its year-end days.
      std::set<uint16_t> dates, years;
      bool allPresent = true;
      for (size_t j = runStart; j < i; ++j) {
        IndexEntry entry = EntryAt(index, j);
        allPresent = allPresent && present[entry.areaNumber()];
        // The file of a missing area was never read into filesDat, so its records have no date to
        // look at, and the whole run is left out.
        if (!allPresent) break;
        DosDate date = RecordAt(filesDat[entry.areaNumber()], entry.recordNumber()).fileDate();
        dates.insert(date.value);
        // Only 31 December and 1 January add a year. Two dates with two years therefore mean that
        // both are such days, as with 31.12.1997 and 01.01.1998.
        if ((date.day() == 31 && date.month() == 12) || (date.day() == 1 && date.month() == 1))
          years.insert(static_cast<uint16_t>(date.year()));
      }
      if (allPresent) {
        equalDatesRun = equalDatesRun || dates.size() == 1;
        yearEndRun = yearEndRun || (dates.size() == 2 && years.size() == 2);
      }
    }
    // The entry that ended the run is the first of the next one.
    runStart = i;
  }
  // No record is left without its entry.
  size_t recordsWritten = 0;
  for (size_t k = 0; k < 8; ++k) recordsWritten += filesDat[k].size() / (k % 2 ? 128 : 64);
  // No two entries share a record, so equal counts mean that each record in the files has exactly
  // one entry. A missing file adds 0 on both sides.
  EXPECT_EQ(recordsWritten, static_cast<size_t>(recordsSeen));

  // The shares are drawn at random from the seed, so each gets a margin: here 450 to 750 of the
  // 3000 names may lack a dot.
  EXPECT_NEAR(noDot / 3000.0, 0.20, 0.05);
  // Flags were read only where files.dat exists, so this share and the next are taken of
  // recordsSeen and not of the 3000 entries.
  EXPECT_NEAR(noFile / double(recordsSeen), 0.25, 0.05);
  EXPECT_NEAR(limited / double(recordsSeen), 0.30 * 0.75, 0.05);  // NoFile turns 0x0041 to 0x0043
  // Counts entries and not runs: a run of 5 equal names adds 5. About 1200 entries are expected,
  // give or take 210.
  EXPECT_NEAR(inRuns / 3000.0, 0.40, 0.07);
  // --run-length is the upper limit of a run, and with this many runs it must also be reached.
  EXPECT_EQ(longestRun, 5);
  EXPECT_TRUE(equalDatesRun);
  EXPECT_TRUE(yearEndRun);
}

// Covers missing and surplus arguments, values that are no numbers, values just outside their
// range, and more entries than the areas can hold. Both spellings, "--dupes abc" and
// "--dupes=abc", must lead to the same kind of message.
TEST(Fbgen, RefusesBadCommandLinesAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no directory given"},
      {{"out", "other"}, "more than one directory"},
      {{"--colour", "red", "out"}, "unknown option --colour"},
      {{"out", "--entries"}, "--entries needs a value"},
      {{"--entries", "12x", "out"}, "bad value for --entries: '12x'"},
      {{"--entries", "-5", "out"}, "bad value for --entries"},
      {{"--seed", "99999999999999999999", "out"}, "bad value for --seed"},
      {{"--no-dot", "101", "out"}, "bad value for --no-dot"},
      {{"--dupes=abc", "out"}, "bad value for --dupes: 'abc'"},
      {{"--run-length", "1", "out"}, "bad value for --run-length"},
      {{"--area-length", "699", "out"}, "bad value for --area-length"},
      {{"--record-length", "37", "out"}, "bad value for --record-length"},
      {{"--record-length", "64,,64", "out"}, "bad value for --record-length"},
      {{"--record-length", "256", "out"}, "bad value for --record-length"},
      {{"--areas", "1", "--entries", "65537", "out"}, "65537 entries do not fit 1 areas"},
      {{"--areas", "0", "--entries", "1", "out"}, "do not fit 0 areas"},
  };
  for (const Case& c : cases) {
    // A new board for each case, so that an "out" left by one case cannot be taken for the work of
    // another.
    const Board board;
    RunResult run = Fbgen(c.args, board);
    EXPECT_EQ(run.exitCode, 2) << c.message;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    // The command line must be refused before the directory is made, not merely before the files
    // are written.
    EXPECT_FALSE(board.Has("out")) << c.message;
  }
  // The limits themselves are accepted; so is a base without entries.
  const Board board;
  // Each value is the last one allowed: 65536 entries fit one area because record numbers have 16
  // bits and run from 0 to 65535, while one entry more is refused above. Likewise 700 passes where
  // 699 fails, and 38 where 37 fails.
  RunResult run =
      Fbgen({"--areas", "1", "--entries", "65536", "--run-length", "2", "--area-length", "700",
             "--record-length", "38,255", "--missing", "0", "--no-dot=100", "--quiet", "out"},
            board);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(board.Get("out/maxfiles.idx").size(), 65536u * 16u);
  // The only area is number 0, so it takes the first length of the list, 38, and the 255 is only
  // checked for being accepted.
  EXPECT_EQ(board.Get("out/areas/a000/files.dat").size(), 65536u * 38u);
  run = Fbgen({"--entries", "0", "--quiet", "empty"}, board);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(board.Get("empty/maxfiles.idx"), "");
}

// A directory that holds a base (area.dat or maxfiles.idx, in any case) is refused and left as
// it is, unless --force is given, which replaces them; other files do not make a base.
TEST(Fbgen, RefusesADirectoryThatHoldsABaseUnlessForced) {
  struct Case {
    const char* file;     // in the directory before fbgen runs
    const char* refusal;  // nullptr: written
  } cases[] = {
      {"area.dat", "fbgen: out holds area.dat: not replaced without --force\n"},
      {"maxfiles.idx", "fbgen: out holds maxfiles.idx: not replaced without --force\n"},
      {"MaxFiles.IDX", "fbgen: out holds MaxFiles.IDX: not replaced without --force\n"},
      {"AREA.DAT", "fbgen: out holds AREA.DAT: not replaced without --force\n"},
      {"area.dat.bak", nullptr},
      {"maxfiles.old", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Puts a file with known bytes into "out" before the run. Its name alone decides whether fbgen
    // takes the directory for a base.
    const Board board({{std::string("out/") + c.file, "old bytes"}});
    const Files before = Snapshot(board / "out");
    RunResult run = Fbgen({"--quiet", "--areas", "2", "--entries", "5", "out"}, board);
    // Compares the whole output: a refusal is this one line even under --quiet, and a written base
    // prints nothing.
    EXPECT_EQ(run.out, c.refusal ? c.refusal : "");
    EXPECT_EQ(run.exitCode, c.refusal ? 2 : 0);
    if (c.refusal) {
      // The snapshot covers the whole directory, so a refused run may neither change the old file
      // nor add one of its own.
      EXPECT_EQ(Snapshot(board / "out"), before);
    }
    // Runs in every case. Where the first run was refused, this one replaces the old bytes; where
    // it was not, it replaces the base that was just written.
    run = Fbgen({"--quiet", "--areas", "2", "--entries", "5", "--force", "out"}, board);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // 5 entries of 16 bytes make 80, so the 9 old bytes are gone.
    EXPECT_EQ(board.Get("out/maxfiles.idx").size(), 5u * 16u);
    // The forced base is the only one there: a base file in another case is gone.
    const std::vector<std::string> names = ListDir(board / "out");
    // Names that differ only in case can stand side by side on Linux, so writing area.dat alone
    // would leave AREA.DAT next to it.
    for (const char* other : {"MaxFiles.IDX", "AREA.DAT"})
      EXPECT_EQ(std::count(names.begin(), names.end(), other), 0) << other;
  }
}

TEST(Fbgen, HelpNamesEveryOption) {
  const Board board;
  RunResult run = Fbgen({"--help"}, board);
  EXPECT_EQ(run.exitCode, 0);
  for (const char* option :
       {"--seed", "--areas", "--entries", "--no-dot", "--nofile", "--limited", "--dupes",
        "--run-length", "--missing", "--area-length", "--record-length", "--force", "--quiet"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  // --help must write nothing: at most the board's own runtime directory may be there.
  EXPECT_TRUE(ListDir(board.path()) == std::vector<std::string>{".run"} ||
              ListDir(board.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// fbdump

TEST(Fbdump, PrintsKnownFilesAsAlignedTables) {
  // The rows hold the limits of each field. A name ends at its zero byte, so README\0XYZ shows as
  // README, and a tab inside a name is escaped. 65535 is the highest record number, 4000000000
  // needs an unsigned size, and a date of 0 shows as 00.00.1980 because DOS dates count years from
  // 1980. Column widths follow the widest cell or head.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
    const char* expected;
  } cases[] = {
      {"area.dat",
       AreaDatBytes({{"Utils", "areas/a000/", "areas/a000/files.bbs"},
                     {"Games", "D:\\DL\\GAMES\\", ""},
                     {"Odd", "E:\\X\\", "NODOT"}}),
       {},
       "area.dat: area table, 3 records of 1056 bytes\n"
       "Area  RecLen  Name   DownloadPath  FilesBbsPath          files.dat              Resolves "
       "to\n"
       "   0    1056  Utils  areas/a000/   areas/a000/files.bbs  areas/a000/files.dat   "
       "RC = 3: areas/a000/files.dat\n"
       "   1    1056  Games  D:\\DL\\GAMES\\  -                     D:\\DL\\GAMES\\files.dat  "
       "RC = 15: drive D: is not in the drive map\n"
       "   2    1056  Odd    E:\\X\\         NODOT                 (none)\n"},
      {"maxfiles.idx",
       IndexBytes({{"ABCDEFGHIJKL", 1, 2},
                   {std::string("README\0XYZ", 10), 300, 65535},
                   {"TAB\tNAME", 0, 0}}),
       {},
       "maxfiles.idx: index, 3 entries of 16 bytes\n"
       "Entry  Name          Area  Record\n"
       "    0  ABCDEFGHIJKL     1       2\n"
       "    1  README         300   65535\n"
       "    2  TAB\\x09NAME      0       0\n"},
      {"REQUEST.IDX",
       "",
       {},
       "REQUEST.IDX: index, 0 entries of 16 bytes\nEntry  Name  Area  Record\n"},
      {"files.dat",
       FilesDatBytes({{"README.TXT", 0x0041, DosDate::From(5, 3, 1998), 12, 4711},
                      {"A.ZIP", 0xFFFF, DosDate{0}, 123456, 4000000000u}},
                     128),
       {},
       "files.dat: files.dat, 2 records of 128 bytes\n"
       "Record  FileName    RecLen  Flags       DL  Date              Size\n"
       "     0  README.TXT     128  0x0041      12  05.03.1998        4711\n"
       "     1  A.ZIP          128  0xFFFF  123456  00.00.1980  4000000000\n"},
      {"dump.bin",
       IndexBytes({{"X.ZIP", 7, 8}}),
       {"--kind", "index"},
       "dump.bin: index, 1 entries of 16 bytes\n"
       "Entry  Name   Area  Record\n"
       "    0  X.ZIP     7       8\n"},
  };
  for (const Case& c : cases) {
    // The board holds nothing but this one file. That is why areas/a000/files.dat resolves with RC
    // = 3 in the first table: its directory does not exist.
    const Board board({{c.name, c.bytes}});
    std::vector<std::string> args = c.options;
    args.push_back(c.name);
    RunResult run = Fbdump(args, board);
    EXPECT_EQ(run.exitCode, 0) << c.name;
    EXPECT_EQ(run.out, c.expected) << c.name;
  }
}

// The files.dat an area leads to is shown as the place that zub's open reaches: the directory
// that a link on the way leads to, the entry that matches the name in another case, the directory
// of a missing file; a path that reaches no directory as written.
TEST(Fbdump, ShowsTheFileThatTheOpenReaches) {
  // Only areas a000 and a001 have a files.dat, the second under a name in capitals that area.dat
  // will spell in yet another way.
  const Board board({{"areas/a000/files.dat", FilesDatBytes({{"A.ZIP"}}, 64)},
                     {"areas/a001/FILES.DAT", FilesDatBytes({{"B.ZIP"}}, 64)}});
  // The link's target is relative, so it is resolved from the directory of the link, which is the
  // board itself.
  ASSERT_EQ(symlink("areas/a000", (board / "linked").c_str()), 0);
  // Leads out of the board to a directory that exists but holds no files.dat. This gives RC = 2,
  // while the missing directory areas/a009 gives RC = 3.
  ASSERT_EQ(symlink(board.aside().c_str(), (board / "outside").c_str()), 0);
  board.Put("area.dat", AreaDatBytes({{"Linked", "linked/", ""},
                                      {"Case", "AREAS/A001/", ""},
                                      {"Outside", "outside/", ""},
                                      {"Gone", "areas/a009/", ""}}));
  // The temporary directory may itself be reached through links, so the expected path is resolved
  // in full before it is compared.
  const std::string aside = std::filesystem::canonical(board.aside()).string();
  // The words that end each row, in the order of area.dat. A file that was reached shows its path
  // alone, one that was not shows the code first.
  const std::vector<std::string> shown[] = {
      {"areas/a000/files.dat"},
      {"areas/a001/FILES.DAT"},
      {"RC", "=", "2:", aside + "/files.dat"},
      {"RC", "=", "3:", "areas/a009/files.dat"},
  };
  RunResult run = Fbdump({"area.dat"}, board);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2 + std::size(shown)) << run.out;
  for (size_t k = 0; k < std::size(shown); ++k) {
    const std::vector<std::string> words = Words(lines[2 + k]);
    // Keeps the iterator below from stepping back past the first word when a row is too short.
    ASSERT_GE(words.size(), 5 + shown[k].size()) << lines[2 + k];
    // Only the last words are compared. For area 0 the cell before them still reads
    // linked/files.dat, the path as area.dat gives it.
    EXPECT_EQ(std::vector<std::string>(words.end() - shown[k].size(), words.end()), shown[k])
        << lines[2 + k];
  }
}

TEST(Fbdump, NamesBadInputAndExitsNonZero) {
  std::string areaZeroLength = AreaDatBytes({{"A", "B\\", ""}});
  // The record length of area.dat is a 16-bit value in bytes 4 and 5. A length of 0 would never
  // lead on to a next record, so it has to be reported.
  areaZeroLength[4] = areaZeroLength[5] = 0;
  std::string filesZeroLength = FilesDatBytes({{"A.ZIP"}}, 64);
  // In files.dat the record length is the single byte at offset 13.
  filesZeroLength[13] = 0;
  // Exit code 1 stands for a file that cannot be read or is damaged, 2 for a command line that
  // cannot be carried out. The truncated cases expect rows and message together, which shows that
  // the whole records before the damage are still printed. Of the 96 bytes of files.dat, the first
  // 64 give a row and the other 32 the message.
  struct Case {
    const char* name;  // nullptr: no file is written
    std::string bytes;
    std::vector<std::string> args;
    int exitCode;
    const char* output;  // a part of the joined output
  } cases[] = {
      {nullptr, "", {"maxfiles.idx"}, 1, "fbdump: maxfiles.idx: cannot be read, RC = 2"},
      {nullptr, "", {"."}, 2, "cannot tell the kind of ."},
      {nullptr, "", {"--kind", "files", "."}, 1, "fbdump: .: cannot be read, RC = 5"},
      {"area.dat", "abc", {"area.dat"}, 1, "3 bytes, too short to hold the record length"},
      {"area.dat", areaZeroLength, {"area.dat"}, 1, "record 0 gives a record length of 0"},
      {"area.dat",
       AreaDatBytes({{"A", "B\\", ""}}).substr(0, 1000),
       {"area.dat"},
       1,
       "0 records of 1056 bytes\nArea  RecLen  Name  DownloadPath  FilesBbsPath  files.dat  "
       "Resolves to\n"
       "fbdump: area.dat: truncated: the last 1000 bytes do not fill a record of 1056 bytes"},
      {"files.dat", "0123456789", {"files.dat"}, 1, "10 bytes, too short to hold the record"},
      {"files.dat", filesZeroLength, {"files.dat"}, 1, "record 0 gives a record length of 0"},
      {"files.dat",
       FilesDatBytes({{"A.ZIP"}, {"B.ZIP"}}, 64).substr(0, 96),
       {"files.dat"},
       1,
       "     0  A.ZIP         64  0x0000   0  00.00.1980     0\n"
       "fbdump: files.dat: truncated: the last 32 bytes do not fill a record of 64 bytes"},
      {"maxfiles.idx",
       IndexBytes({{"A.ZIP", 1, 2}, {"B.ZIP", 3, 4}}) + "xyz",
       {"maxfiles.idx"},
       1,
       "    1  B.ZIP     3       4\n"
       "fbdump: maxfiles.idx: truncated: the last 3 bytes do not fill a record of 16 bytes"},
      {"notes.txt", "", {"notes.txt"}, 2, "cannot tell the kind of notes.txt from its name"},
      {nullptr, "", {"--kind", "table", "x"}, 2, "--kind takes area, index or files"},
      {nullptr, "", {"--kind"}, 2, "--kind needs a value"},
      {nullptr, "", {"-x", "area.dat"}, 2, "unknown option -x"},
      {nullptr, "", {"--codepage", "CP999", "x.idx"}, 2, "unknown code page CP999"},
      {nullptr, "", {"--check", "--codepage=", "."}, 2, "--codepage needs a value"},
      {nullptr, "", {"x.idx", "--codepage"}, 2, "--codepage needs a value"},
      {nullptr, "", {}, 2, "no file given"},
  };
  for (const Case& c : cases) {
    const Board board(c.name ? Files{{c.name, c.bytes}} : Files{});
    RunResult run = Fbdump(c.args, board);
    // The last argument names the case in a failure; back() must not be called on an empty list.
    std::string label = c.args.empty() ? "(no argument)" : c.args.back();
    EXPECT_EQ(run.exitCode, c.exitCode) << label << "\n" << run.out;
    EXPECT_NE(run.out.find(c.output), std::string::npos) << label << "\n" << run.out;
  }
}

// Names are bytes of the board's code page, shown in UTF-8 as iconv decodes them from the code
// page asked for (437 by default); control characters, and bytes the code page does not map,
// stay escaped. The columns align by characters, not bytes.
TEST(Fbdump, DecodesNamesFromTheCodePage) {
  // 0x9A is the same letter in code pages 437 and 850, while 0x9B differs, so the second name
  // shows which page was used. 0x01 and 0x7F are control characters and stay escaped in each page.
  const Board board(
      {{"maxfiles.idx",
        IndexBytes({{"M\x9ALL.ZIP", 1, 2}, {"\x8E\x01\x9B.TXT", 300, 4}, {"NAME\x7F", 5, 6}})}});
  // The default and "CP437" must agree, and so must "850" and "IBM850", which are two ways to name
  // one page. ASCII maps nothing above 0x7F, so there the high bytes stay escaped.
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {"M\u00dcLL.ZIP", "\u00c4\\x01\u00a2.TXT", "NAME\\x7F"}},
      {{"--codepage", "CP437"}, {"M\u00dcLL.ZIP", "\u00c4\\x01\u00a2.TXT", "NAME\\x7F"}},
      {{"--codepage", "850"}, {"M\u00dcLL.ZIP", "\u00c4\\x01\u00f8.TXT", "NAME\\x7F"}},
      {{"--codepage=IBM850"}, {"M\u00dcLL.ZIP", "\u00c4\\x01\u00f8.TXT", "NAME\\x7F"}},
      {{"--codepage", "ASCII"}, {"M\\x9ALL.ZIP", "\\x8E\\x01\\x9B.TXT", "NAME\\x7F"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("maxfiles.idx");
    RunResult run = Fbdump(args, board);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;
    // The name is the second word of a row. No name here holds a blank, and control characters are
    // escaped, so the split cannot cut one.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Words(lines[2 + i])[1], c.names[i]) << run.out;
  }
  // The second name has 10 characters but 12 bytes in UTF-8. Padding by bytes would move its area
  // number two places away from the others.
  EXPECT_EQ(Fbdump({"maxfiles.idx"}, board).out,
            "maxfiles.idx: index, 3 entries of 16 bytes\n"
            "Entry  Name        Area  Record\n"
            "    0  M\u00dcLL.ZIP       1       2\n"
            "    1  \u00c4\\x01\u00a2.TXT   300       4\n"
            "    2  NAME\\x7F       5       6\n");
}

// A FIFO or a device in the place of the file is refused at once, never waited on (a watchdog
// ends a run that waits), and so is a directory.
TEST(Fbdump, SpecialFilesAreRefusedWithoutWaiting) {
  const Board board;
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
  ASSERT_EQ(mkfifo((board / "files.dat").c_str(), 0600), 0);
  RunOptions options = board.Options();
  options.standardError = kJoinedToOutput;
  for (const char* path : {"files.dat", "/dev/null", "."}) {
    SCOPED_TRACE(path);
    // --kind is needed because fbdump cannot tell the kind of "." from its name and would end with
    // exit code 2 before it came to the file.
    const RunResult run = RunProgramWithin(FBDUMP_BIN, {"--kind", "files", path}, options, 20);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "fbdump: " + std::string(path) + ": cannot be read, RC = 5\n");
  }
}

TEST(Fbdump, SurvivesArbitraryBytes) {
  const Board board;
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(2024);
  for (const char* name : {"area.dat", "maxfiles.idx", "files.dat"}) {
    // The sizes lie on both sides of the limits: 5 and 6 around the end of area.dat's length
    // field, 13 and 14 around the length byte of files.dat, 63 and 64 around four index entries,
    // 1055 and 1056 around one area record.
    for (size_t size : {1u, 5u, 6u, 13u, 14u, 63u, 64u, 200u, 1055u, 1056u, 3000u}) {
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      board.Put(name, bytes);
      RunResult run = Fbdump({name}, board);
      // Either outcome is fine, as random bytes may happen to form whole records: 64 bytes of
      // maxfiles.idx are four entries. Exit code 2 would be wrong, since the kind is known from
      // the name.
      EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1)
          << name << " of " << size << " bytes: exit " << run.exitCode;
    }
  }
}

// fbdump streams: its memory is one block of the file whatever the file's size, so that a file
// of a gigabyte (sparse here: its records past the first are zeros) is dumped whole under a small
// peak of resident memory, where a whole file loaded would take more than the gigabyte. The
// output goes to /dev/null; the line on standard error shows that the file was read to its end.
// A sanitizer's build (fbdump is built alike) keeps shadow memory and quarantined blocks of its
// own: the bound is then wider, and still far below the gigabyte.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kPeakLimitKib = 512 * 1024;
#else
// In KiB, the unit in which Linux reports ru_maxrss, so this is 64 MiB.
constexpr long kPeakLimitKib = 64 * 1024;
#endif

// The files.dat case is 255 * 524288 = 133693440 bytes, about twice the normal limit, so it too
// would fail if the file were loaded whole.
TEST(Fbdump, MemoryStaysBoundedWhateverTheFileSize) {
  struct Case {
    const char* name;
    std::string head;  // the first record(s), after which the file is extended with zeros
    uint64_t size;
    int exitCode;
    const char* error;   // standard error
    bool check = false;  // fbdump --check of the base, which reads area.dat as zub does
  } cases[] = {
      // 16384 records of 65535 bytes and 16384 bytes more
      {"area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}}, 65535), 1ull << 30, 1,
       "fbdump: area.dat: truncated: the last 16384 bytes do not fill a record of 65535 bytes\n"},
      // 524288 records of 255 bytes
      {"files.dat", FilesDatBytes({{"A.ZIP"}}, 255), 255ull << 19, 0, ""},
      // A sparse area.dat of 4 GB: refused at once, never held whole.
      {"area.dat", AreaDatBytes({{"Utils", "areas/a000/", ""}}), 4ull << 30, 2,
       "fbdump: ./area.dat cannot be read, RC = 13\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.check ? " --check" : ""));
    Files files = {{c.name, c.head}};
    // --check works on a whole base, so it gets an index as well, with one entry that leads to
    // area 0.
    if (c.check) files["maxfiles.idx"] = IndexBytes({{"A.ZIP", 0, 0}});
    const Board board(files);
    // Extends the file without writing data, so the gigabytes read as zeros and take up almost no
    // space on disk.
    ASSERT_EQ(truncate((board / c.name).c_str(), static_cast<off_t>(c.size)), 0);
    RunOptions options = board.Options();
    options.standardOutput = "/dev/null";
    // Standard error goes to a file of its own, apart from the table that is thrown away, and can
    // be compared whole below.
    options.standardError = board / "stderr.txt";
    // Started without waiting, because the test has to collect the child itself to get at its
    // memory use.
    const Child child = StartProgram(
        FBDUMP_BIN,
        c.check ? std::vector<std::string>{"--check", "."} : std::vector<std::string>{c.name},
        options);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. A sum over all children would mix in the peaks of
    // the earlier cases.
    ASSERT_EQ(wait4(child.pid, &status, 0, &usage), child.pid);
    // The exit status has a meaning only if the program ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_EQ(board.Get("stderr.txt"), c.error);
    EXPECT_LT(usage.ru_maxrss, kPeakLimitKib) << "peak resident memory in KiB";
    // Keeps the measured peak in the test's report. The suffix separates the two cases that are
    // both named area.dat.
    RecordProperty(std::string("peak_kib_") + c.name + (c.check ? "_check" : ""),
                   static_cast<int>(usage.ru_maxrss));
  }
}

// fbdump reads back, value for value, a base from fbgen and what zub and garno make of it.
TEST(Fbdump, ReadsBackWhatFbgenAndTheProgramsWrite) {
  const Board board;
  // --missing 0 gives every area its files.dat, so the paths read below are sure to exist. The
  // base is written into the board itself, where the programs look for it.
  RunResult run = Fbgen({"--seed", "3", "--areas", "5", "--entries", "400", "--missing", "0",
                         "--area-length", "1000", "--record-length", "64,200", "--quiet", "."},
                        board);
  ASSERT_EQ(run.exitCode, 0) << run.out;

  run = Fbdump({"maxfiles.idx"}, board);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::string index = board.Get("maxfiles.idx");
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u + 400u);
  for (size_t i = 0; i < 400; ++i) {
    IndexEntry entry = EntryAt(index, i);
    // The expected words come from the raw bytes through IndexEntry, so fbdump's reading is
    // checked against the record layout and not against its own output.
    EXPECT_EQ(Words(lines[2 + i]),
              (std::vector<std::string>{std::to_string(i), std::string(entry.name()),
                                        std::to_string(entry.areaNumber()),
                                        std::to_string(entry.recordNumber())}));
  }

  run = Fbdump({"area.dat"}, board);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u + 5u);
  // Area 3 is one of those without a files.bbs path, shown as "-". Its files.dat exists under just
  // the path that area.dat gives, so the last two cells are equal.
  EXPECT_EQ(Words(lines[2 + 3]),
            (std::vector<std::string>{"3", "1000", "Demos", "areas/a003/", "-",
                                      "areas/a003/files.dat", "areas/a003/files.dat"}));

  // One area for each record length: 64 in a000 and 200 in a001. The latter is above 127 and so
  // needs the unsigned cast below.
  for (const char* path : {"areas/a000/files.dat", "areas/a001/files.dat"}) {
    std::string filesDat = board.Get(path);
    run = Fbdump({path}, board);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    lines = Lines(run.out);
    size_t length = static_cast<uint8_t>(filesDat[13]);
    ASSERT_EQ(lines.size(), 2 + filesDat.size() / length) << path;
    // Written as r + 2 < size, since size() - 2 would wrap around to a huge number if there were
    // fewer than two lines.
    for (size_t r = 0; r + 2 < lines.size(); ++r) {
      FileRecord record = RecordAt(filesDat, r);
      DosDate date = record.fileDate();
      // "0x" and four hex digits need 7 bytes with the closing zero, and the date with a
      // four-digit year needs 11.
      char flags[8], day[16];
      std::snprintf(flags, sizeof flags, "0x%04X", record.flags());
      std::snprintf(day, sizeof day, "%02u.%02u.%04u", date.day(), date.month(), date.year());
      EXPECT_EQ(
          Words(lines[2 + r]),
          (std::vector<std::string>{
              std::to_string(r), std::string(record.fileName()), std::to_string(length), flags,
              std::to_string(record.downloadCount()), day, std::to_string(record.fileSize())}));
    }
  }

#if defined(ZUB_BIN) && defined(GARNO_BIN)
  // zub goes first, then garno works on the files.dat of area 0. The dump that follows shows what
  // both have left behind.
  RunResult zub = board.Run(ZUB_BIN, {"-D"});
  EXPECT_EQ(zub.exitCode, 0) << zub.out;
  RunResult garno = board.Run(GARNO_BIN, {"areas/a000/files.dat"});
  EXPECT_EQ(garno.exitCode, 0) << garno.out;
  // All four files must exist and consist of whole records, because one that is missing or
  // truncated would make the exit code 1.
  run = Fbdump({"maxfiles.idx", "maxfiles.old", "request.idx", "areas/a000/files.dat"}, board);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("request.idx: index, "), std::string::npos);
  // Only the files.dat table has a column of flags, so this looks at the records of area 0.
  EXPECT_EQ(run.out.find("0x0041"), std::string::npos) << "garno left a limited record";
#endif
}

// ---------------------------------------------------------------------------------------------
// The icon

// The bytes of the ELF section `name` of a 64-bit ELF file, if it has one.
std::optional<std::string> ElfSection(const std::string& file, const std::string& name) {
  Elf64_Ehdr header;
  // The size is checked first, so that neither the magic number nor the class byte is read past
  // the end of a short file.
  if (file.size() < sizeof header || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64)
    return std::nullopt;
  // Copied and not cast, because the bytes of a string need not be aligned for the header's
  // fields.
  std::memcpy(&header, file.data(), sizeof header);
  // Reads entry i of the section header table, which starts at e_shoff with entries e_shentsize
  // bytes apart. An entry that would reach past the end of the file comes back as all zeros.
  auto section = [&](size_t i) {
    Elf64_Shdr s{};
    size_t at = header.e_shoff + i * header.e_shentsize;
    if (at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  // Section headers hold no names, only offsets into the string table that is itself the section
  // with number e_shstrndx.
  Elf64_Shdr names = section(header.e_shstrndx);
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr s = section(i);
    // Skips a section whose name or contents would lie beyond the end of the file.
    if (names.sh_offset + s.sh_name >= file.size() || s.sh_offset + s.sh_size > file.size())
      continue;
    // The name in the file ends with a zero byte, and c_str() adds one at the end of the data, so
    // the comparison stops there at the latest. The first section of that name is returned.
    if (name == file.c_str() + names.sh_offset + s.sh_name)
      return file.substr(s.sh_offset, s.sh_size);
  }
  return std::nullopt;
}

#if defined(ZUB_BIN) && defined(GARNO_BIN)
TEST(Icon, BothProgramsCarryTheIconAsTheirIconSection) {
  std::filesystem::path source = std::filesystem::path(FB_SOURCE_DIR) / "docs/icon/filebase.xpm";
  std::string icon = ReadFile(source);
  // rfind from position 0 can match only at the very start, so this tests for a prefix.
  ASSERT_EQ(icon.rfind("/* XPM */", 0), 0u) << source;
  EXPECT_NE(icon.find("\"32 32 "), std::string::npos) << "a 32 x 32 image";
  for (const char* program : {ZUB_BIN, GARNO_BIN}) {
    // The section is compared byte for byte with the source file, so a change to the icon needs
    // both programs to be built again.
    std::optional<std::string> section = ElfSection(ReadFile(program), ".icon");
    ASSERT_TRUE(section.has_value()) << program;
    EXPECT_EQ(*section, icon) << program;
  }
}
#endif

}  // namespace
