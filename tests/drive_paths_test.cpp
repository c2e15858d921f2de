// zub and garno on a file base whose area.dat holds paths of the original platform (drive F:,
// '\', upper case over lower-case files), against the same base with Linux paths; and the same
// base with drive F: missing from the drive map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/os.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"

namespace {

const std::vector<std::string> kBaseOptions = {
    "--seed",   "5",  "--areas", "8",  "--entries", "600", "--no-dot", "20",
    "--nofile", "40", "--dupes", "40", "--missing", "15",  "--quiet"};

// Two copies of one synthetic base: `linuxBase` with the paths relative to it, `driveBase` with
// the paths on drive F:, and a drive map folder in `prefix` that maps F: to `driveBase` only
// when asked to.
class DrivePathsTest : public ::testing::Test {
 protected:
  TempDir linuxBase, driveBase, prefix;

  void SetUp() override {
    std::vector<std::string> args = kBaseOptions;
    args.push_back(".");
    ASSERT_EQ(Run(FBGEN_BIN, args, linuxBase.path()).exitCode, 0);
    args.insert(args.begin(), {"--drive", "F"});
    ASSERT_EQ(Run(FBGEN_BIN, args, driveBase.path()).exitCode, 0);
    MakeDir(prefix / "dosdevices");
  }
  void MapDriveF() {
    ASSERT_EQ(symlink(driveBase.path().c_str(), (prefix / "dosdevices/f:").c_str()), 0);
  }
  RunResult Run(const char* binary, const std::vector<std::string>& args, const std::string& dir) {
    RunOptions options;
    options.dir = dir;
    options.winePrefix = prefix.path();
    return RunProgram(binary, args, options);
  }
};

// `text` with the paths of either base written alike: upper case, '/' as separator, no drive.
std::string Normalized(std::string text) {
  std::string out;
  for (char c : text) {
    c = c == '\\' ? '/' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    out += c;
  }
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
  MapDriveF();
  RunResult linuxRun = Run(ZUB_BIN, {"-D"}, linuxBase.path());
  RunResult driveRun = Run(ZUB_BIN, {"-DF:\\Dupes.txt", "-Lf:Run.log"}, driveBase.path());
  ASSERT_EQ(linuxRun.exitCode, 0);
  ASSERT_EQ(driveRun.exitCode, 0);
  EXPECT_EQ(WithoutSeconds(driveRun.out), WithoutSeconds(linuxRun.out));
  for (const char* name : {"maxfiles.idx", "maxfiles.old", "request.idx"}) {
    EXPECT_EQ(ReadFile(driveBase / name), ReadFile(linuxBase / name)) << name;
  }
  // The option values are upper-cased and name files on the drive.
  std::string linuxLog = ReadFile(linuxBase / "zub.log");
  std::string driveLog = ReadFile(driveBase / "RUN.LOG");
  std::string linuxReport = ReadFile(linuxBase / "Dupe.txt");
  std::string driveReport = ReadFile(driveBase / "DUPES.TXT");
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
  MapDriveF();
  RunResult linuxRun = Run(GARNO_BIN, {"areas/a001/files.dat"}, linuxBase.path());
  RunResult driveRun = Run(GARNO_BIN, {"F:\\AREAS\\A001\\FILES.DAT"}, prefix.path());
  EXPECT_EQ(linuxRun.exitCode, 0);
  EXPECT_EQ(driveRun.exitCode, 0);
  EXPECT_EQ(driveRun.out, linuxRun.out);
  EXPECT_NE(linuxRun.out.find("complete"), std::string::npos);
  EXPECT_EQ(ReadFile(driveBase / "areas/a001/files.dat"),
            ReadFile(linuxBase / "areas/a001/files.dat"));
  EXPECT_EQ(ListDir(driveBase / "areas/a001"), std::vector<std::string>{"files.dat"});
}

TEST_F(DrivePathsTest, FbgenTellsTheLinkAndFbdumpWhereEachFilesDatIs) {
  RunResult run =
      Run(FBGEN_BIN, {"--drive", "f", "--areas", "2", "--entries", "5", "base"}, prefix.path());
  ASSERT_EQ(run.exitCode, 0);
  std::string folder = prefix / "dosdevices";
  EXPECT_NE(run.out.find("area.dat names drive F:, which needs this link:\n  mkdir -p " + folder +
                         " && ln -sfn " + (prefix / "base") + " " + folder + "/f:\n"),
            std::string::npos)
      << run.out;

  run = Run(FBDUMP_BIN, {"area.dat"}, driveBase.path());
  EXPECT_NE(run.out.find("F:\\AREAS\\A001\\FILES.dat  RC = 15: drive F: is not in the drive map"),
            std::string::npos)
      << run.out;
  MapDriveF();
  run = Run(FBDUMP_BIN, {"area.dat"}, driveBase.path());
  EXPECT_NE(run.out.find("F:\\AREAS\\A001\\FILES.BBS  F:\\AREAS\\A001\\FILES.dat  " +
                         (driveBase / "areas/a001/files.dat") + "\n"),
            std::string::npos)
      << run.out;
}

TEST_F(DrivePathsTest, UnmappedDriveLogsCode15AndLosesNothing) {
  std::string index = ReadFile(driveBase / "maxfiles.idx");
  std::string files = ReadFile(driveBase / "areas/a001/files.dat");
  RunResult run = Run(ZUB_BIN, {"-D"}, driveBase.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(ReadFile(driveBase / "maxfiles.idx"), index);
  EXPECT_EQ(ReadFile(driveBase / "maxfiles.old"), index);
  EXPECT_EQ(ReadFile(driveBase / "areas/a001/files.dat"), files);
  // Every files.dat is on the missing drive: each entry under test is logged and kept, and
  // each duplicate is logged with the path as area.dat gives it.
  std::vector<std::string> log = LogTexts(ReadFile(driveBase / "zub.log"));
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

  run = Run(GARNO_BIN, {"F:\\AREAS\\A001\\FILES.DAT"}, driveBase.path());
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
