// zub and garno on a file base whose area.dat holds paths of the original platform (drive F:,
// '\', upper case over lower-case files), against the same base with Linux paths; and the same
// base with drive F: missing from the drive map.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/os/ascii.h"
#include "common/os/os.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

const std::vector<std::string> kBaseOptions = {
    "--seed",   "5",  "--areas", "8",  "--entries", "600", "--no-dot", "20",
    "--nofile", "40", "--dupes", "40", "--missing", "15",  "--quiet"};

// Two copies of one synthetic base: `linuxBase` with the paths relative to it, `driveBase` with
// the paths on drive F:, which its runs' drive map names only once MapDrive('f') is called. The
// runs of `driveBase` keep their own directory in it, as .run.
class DrivePathsTest : public ::testing::Test {
 protected:
  Board linuxBase, driveBase{{}, Board::Runtime::kInside};

  void SetUp() override {
    std::vector<std::string> args = kBaseOptions;
    args.push_back(".");
    ASSERT_EQ(linuxBase.Run(FBGEN_BIN, args).exitCode, 0);
    args.insert(args.begin(), {"--drive", "F"});
    ASSERT_EQ(driveBase.Run(FBGEN_BIN, args).exitCode, 0);
  }
};

// `text` with the paths of either base written alike: upper case, '/' as separator, no drive.
std::string Normalized(std::string text) {
  std::string out;
  for (char c : text) out += c == '\\' ? '/' : AsciiUpper(c);
  for (size_t at; (at = out.find("F:/")) != std::string::npos;) out.erase(at, 3);
  return out;
}

// The log's texts, normalized, with the elapsed seconds left out.
std::string NormalizedLog(const std::string& log) {
  std::string joined;
  for (const std::string& line : LogTexts(log)) {
    std::string text = Normalized(line);
    if (text.find("BENOETIGTE ZEIT") != std::string::npos) text.erase(text.find(':'));
    joined += text + "\n";
  }
  return joined;
}

TEST_F(DrivePathsTest, ZubOnTheDriveBaseGivesTheResultsOfTheLinuxBase) {
  driveBase.MapDrive('f');
  RunResult linuxRun = linuxBase.Run(ZUB_BIN, {"-D"});
  RunResult driveRun = driveBase.Run(ZUB_BIN, {"-DF:\\Dupes.txt", "-Lf:Run.log"});
  ASSERT_EQ(linuxRun.exitCode, 0);
  ASSERT_EQ(driveRun.exitCode, 0);
  EXPECT_EQ(WithoutSeconds(driveRun.out), WithoutSeconds(linuxRun.out));
  for (const char* name : {"maxfiles.idx", "maxfiles.old", "request.idx"}) {
    EXPECT_EQ(driveBase.Get(name), linuxBase.Get(name)) << name;
  }
  // The option values are upper-cased and name files on the drive.
  std::string linuxLog = linuxBase.Get("zub.log");
  std::string driveLog = driveBase.Get("RUN.LOG");
  std::string linuxReport = linuxBase.Get("Dupe.txt");
  std::string driveReport = driveBase.Get("DUPES.TXT");
  EXPECT_EQ(NormalizedLog(driveLog), NormalizedLog(linuxLog));
  EXPECT_EQ(Normalized(driveReport), Normalized(linuxReport));
  // The base exercises what a failed lookup would hide: dropped entries, real dates, an area
  // without files.dat; and the drive base's texts show its paths as area.dat stores them.
  EXPECT_NE(linuxLog.find("Error NoFile"), std::string::npos);
  EXPECT_NE(linuxLog.find("RC =   2"), std::string::npos);
  EXPECT_NE(linuxReport.find(".20"), std::string::npos);
  EXPECT_NE(driveLog.find("Filesbbs     : F:\\AREAS\\A0"), std::string::npos);
  EXPECT_NE(driveReport.find(" F:\\AREAS\\A0"), std::string::npos);
  EXPECT_EQ(driveReport.find("areas/"), std::string::npos);
}

TEST_F(DrivePathsTest, GarnoOnADrivePathGivesTheResultOfTheLinuxPath) {
  driveBase.MapDrive('f');
  RunResult linuxRun = linuxBase.Run(GARNO_BIN, {"areas/a001/files.dat"});
  // From the drive map's folder, not the base's directory: only the drive map leads there.
  RunOptions options = driveBase.Options();
  options.dir = driveBase.DriveMap();
  RunResult driveRun = RunProgram(GARNO_BIN, {"F:\\AREAS\\A001\\FILES.DAT"}, options);
  EXPECT_EQ(linuxRun.exitCode, 0);
  EXPECT_EQ(driveRun.exitCode, 0);
  EXPECT_EQ(driveRun.out, linuxRun.out);
  EXPECT_NE(linuxRun.out.find("complete"), std::string::npos);
  EXPECT_EQ(driveBase.Get("areas/a001/files.dat"), linuxBase.Get("areas/a001/files.dat"));
  EXPECT_EQ(ListDir(driveBase / "areas/a001"), std::vector<std::string>{"files.dat"});
}

TEST_F(DrivePathsTest, FbgenTellsTheLinkAndFbdumpWhereEachFilesDatIs) {
  const Board other;
  RunResult run = other.Run(FBGEN_BIN, {"--drive", "f", "--areas", "2", "--entries", "5", "base"});
  ASSERT_EQ(run.exitCode, 0);
  std::string folder = other.DriveMap();
  EXPECT_NE(run.out.find("area.dat names drive F:, which needs this link:\n  mkdir -p " + folder +
                         " && ln -sfn " + (other / "base") + " " + folder + "/f:\n"),
            std::string::npos)
      << run.out;

  run = driveBase.Run(FBDUMP_BIN, {"area.dat"});
  EXPECT_NE(run.out.find("F:\\AREAS\\A001\\FILES.dat  RC = 15: drive F: is not in the drive map"),
            std::string::npos)
      << run.out;
  driveBase.MapDrive('f');
  run = driveBase.Run(FBDUMP_BIN, {"area.dat"});
  EXPECT_NE(
      run.out.find("F:\\AREAS\\A001\\FILES.BBS  F:\\AREAS\\A001\\FILES.dat  " +
                   std::filesystem::canonical(driveBase / "areas/a001/files.dat").string() + "\n"),
      std::string::npos)
      << run.out;
}

TEST_F(DrivePathsTest, UnmappedDriveLogsCode15AndLosesNothing) {
  std::string index = driveBase.Get("maxfiles.idx");
  std::string files = driveBase.Get("areas/a001/files.dat");
  RunResult run = driveBase.Run(ZUB_BIN, {"-D"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(driveBase.Get("maxfiles.idx"), index);
  EXPECT_EQ(driveBase.Get("maxfiles.old"), index);
  EXPECT_EQ(driveBase.Get("areas/a001/files.dat"), files);
  // Every files.dat is on the missing drive: each entry under test is logged and kept, and
  // each duplicate is logged with the path as area.dat gives it.
  std::vector<std::string> log = LogTexts(driveBase.Get("zub.log"));
  size_t filesDat = 0, errorOpen = 0;
  for (const std::string& line : log) {
    if (line.rfind("! Filesdat     : F:\\AREAS\\A00", 0) == 0) {
      EXPECT_EQ(line.substr(line.size() - 8), "RC =  15") << line;
      ++filesDat;
    }
    if (line.rfind("! Error open : F:\\AREAS\\A00", 0) == 0) {
      EXPECT_EQ(line.substr(line.size() - 8), "RC =  15") << line;
      ++errorOpen;
    }
    EXPECT_EQ(line.find("NoFile"), std::string::npos) << line;
  }
  EXPECT_GT(filesDat, 0u);
  EXPECT_GT(errorOpen, 0u);

  run = driveBase.Run(GARNO_BIN, {"F:\\AREAS\\A001\\FILES.DAT"});
  EXPECT_EQ(run.exitCode, 15);
  EXPECT_EQ(run.out,
            "Error File F:\\AREAS\\A001\\FILES.DAT open to read RC = 15\r\n"
            "Error File F:\\AREAS\\A001\\FILES.new open to write RC = 15\r\n");
  EXPECT_EQ(ListDir(driveBase.path()),
            (std::vector<std::string>{".run", "Dupe.txt", "area.dat", "areas", kLockFileName,
                                      "maxfiles.idx", "maxfiles.old", "request.idx", "zub.log"}));
  EXPECT_EQ(ListDir(driveBase / "areas/a001"), std::vector<std::string>{"files.dat"});
}

}  // namespace
