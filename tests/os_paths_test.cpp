// Paths of the original platform in the service layer: backslashes, drive letters mapped
// through the drive map folder, rooted and network paths, and what every file service does with
// a drive that the map lacks.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/os/os.h"
#include "common/os/os_syscalls.h"
#include "tests/support/fixture.h"
#include "tests/support/path_calls.h"

namespace {

// One drive map for the whole program, set up before the first drive is used: the service
// layer reads each letter once per process.
//   f: link to board/       g: relative link to ../drive_g   d: a directory itself
//   e: link to Board2/ (missing; board2/ exists)   m: link to a missing directory
//   n: link to a file       p: link to board/, removed after its first use
// No other letter is mapped.
struct DriveMap {
  TempDir root;
  std::string board = root / "board";
  DriveMap() {
    std::string devices = root / "prefix/dosdevices";
    MakeDir(root / "prefix");
    MakeDir(devices);
    MakeDir(board);
    MakeDir(board + "/Files");
    MakeDir(board + "/Files/Utils");
    WriteFile(board + "/Files/Utils/files.dat", "utils");
    WriteFile(board + "/root.txt", "board root");
    MakeDir(root / "prefix/drive_g");
    WriteFile(root / "prefix/drive_g/root.txt", "drive g");
    MakeDir(devices + "/d:");
    WriteFile(devices + "/d:/root.txt", "drive d");
    MakeDir(root / "board2");
    WriteFile(root / "board2/root.txt", "board2");
    WriteFile(root / "plain.txt", "a file");
    Link(board, devices + "/f:");
    Link("../drive_g", devices + "/g:");
    Link(root / "Board2", devices + "/e:");
    Link(root / "missing", devices + "/m:");
    Link(root / "plain.txt", devices + "/n:");
    Link(board, devices + "/p:");
    setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
  }
  static void Link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
  }
  // `path` with every '/' turned into '\'.
  static std::string Backslashed(std::string path) {
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
};

const DriveMap& Map() {
  static DriveMap* map = new DriveMap;  // kept to the end: its files are what the drives name
  return *map;
}

// The Linux path of the file that `path` opens: the place it resolves to, its name's case matched
// by the open.
std::string LinuxName(const std::string& path, ReturnCode* rc) {
  HPlace place;
  HFile file;
  std::string linuxPath;
  *rc = DosResolve(path.c_str(), &place);
  if (*rc == kNoError) *rc = DosOpenAt(&place, OpenMode::kReadExisting, &file);
  if (*rc == kNoError) *rc = DosQueryPlacePath(place, &linuxPath);
  return linuxPath;
}

TEST(PlatformPaths, FormsOfPaths) {
  const DriveMap& map = Map();
  const std::string utils = map.board + "/Files/Utils/files.dat";
  struct Case {
    std::string path;
    ReturnCode rc;               // of a read open
    std::string content;         // what the open reads
    std::string linuxPath = "";  // the path of the place the open used, when it is to be checked
  } cases[] = {
      {"F:\\FILES\\UTILS\\FILES.DAT", kNoError, "utils", utils},
      {"f:\\files\\utils\\files.dat", kNoError, "utils", utils},
      {"F:/FILES/UTILS/FILES.DAT", kNoError, "utils", utils},
      {"F:\\\\FILES\\/\\UTILS//FILES.DAT", kNoError, "utils", utils},
      {"F:FILES\\UTILS\\FILES.DAT", kNoError, "utils", utils},  // drive-relative
      {"F:\\Files\\Utils\\files.dat", kNoError, "utils", utils},
      {"F:\\ROOT.TXT", kNoError, "board root", map.board + "/root.txt"},
      {"G:\\ROOT.TXT", kNoError, "drive g", map.root / "prefix/drive_g/root.txt"},  // relative link
      {"D:\\ROOT.TXT", kNoError, "drive d", map.root / "prefix/dosdevices/d:/root.txt"},
      {DriveMap::Backslashed(map.board) + "\\FILES\\UTILS\\FILES.DAT", kNoError, "utils", utils},
      {DriveMap::Backslashed(map.board) + "\\\\root.txt", kNoError, "board root"},
      {"F:\\FILES\\UTILS\\MISSING.DAT", kErrorFileNotFound, ""},
      {"F:\\NOWHERE\\FILES.DAT", kErrorPathNotFound, ""},
      {"H:\\FILES\\UTILS\\FILES.DAT", kErrorInvalidDrive, ""},
      {"h:files.dat", kErrorInvalidDrive, ""},
      {"\\\\server\\share\\FILES.DAT", kErrorPathNotFound, ""},
      {"M:\\ROOT.TXT", kErrorPathNotFound, ""},  // link to a missing directory
      {"N:\\ROOT.TXT", kErrorPathNotFound, ""},  // link to a file
      {"E:\\ROOT.TXT", kErrorPathNotFound, ""},  // the drive's directory is not matched by case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ReturnCode rc = kNoError;
    EXPECT_EQ(ReadViaOs(c.path, &rc), c.content);
    EXPECT_EQ(rc, c.rc);
    if (!c.linuxPath.empty()) {
      EXPECT_EQ(LinuxName(c.path, &rc), std::filesystem::canonical(c.linuxPath).string());
      EXPECT_EQ(rc, kNoError);
    }
  }
}

// The path of a place is the directory it holds as the kernel knows it, and the name as it
// stands: a link on the way leads to its target's directory, a name an open matched is the
// entry's, a name written bare is in the current directory. A directory removed after the walk
// has no path left, and neither has a place that was not found.
TEST(PlacePath, IsTheHeldDirectoryAndTheName) {
  TempDir dir;
  const std::string real = std::filesystem::canonical(dir.path()).string();
  MakeDir(dir / "Real");
  WriteFile(dir / "Real/Data.Bin", "data");
  ASSERT_EQ(symlink("Real", (dir / "link").c_str()), 0);
  struct Case {
    std::string path;
    bool open;  // opened before the path is asked: the open matches the name's case
    std::string expected;
  } cases[] = {
      {dir / "Real/Data.Bin", false, real + "/Real/Data.Bin"},
      {dir / "link/Data.Bin", false, real + "/Real/Data.Bin"},
      {dir / "REAL/DATA.BIN", false, real + "/Real/DATA.BIN"},
      {dir / "REAL/DATA.BIN", true, real + "/Real/Data.Bin"},
      {dir / "link/missing.dat", false, real + "/Real/missing.dat"},
      {"bare.dat", false, std::filesystem::current_path().string() + "/bare.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HPlace place;
    ASSERT_EQ(DosResolve(c.path.c_str(), &place), kNoError);
    HFile file;
    if (c.open) {
      ASSERT_EQ(DosOpenAt(&place, OpenMode::kReadExisting, &file), kNoError);
    }
    std::string path;
    EXPECT_EQ(DosQueryPlacePath(place, &path), kNoError);
    EXPECT_EQ(path, c.expected);
  }
  MakeDir(dir / "gone");
  HPlace gone;
  ASSERT_EQ(DosResolve((dir / "gone/file.dat").c_str(), &gone), kNoError);
  ASSERT_EQ(rmdir((dir / "gone").c_str()), 0);
  std::string path = "kept";
  EXPECT_EQ(DosQueryPlacePath(gone, &path), kErrorPathNotFound);
  EXPECT_EQ(DosQueryPlacePath(HPlace{}, &path), kErrorInvalidParameter);
  EXPECT_EQ(path, "kept");
}

TEST(PlatformPaths, UnreachablePathsCreateNothing) {
  const DriveMap& map = Map();
  const std::string present = "F:\\FILES\\UTILS\\FILES.DAT";
  struct Case {
    const char* what;
    std::string path;
    ReturnCode rc;
  } unreachable[] = {
      {"unmapped drive", "H:\\FILES\\UTILS\\NEW.DAT", kErrorInvalidDrive},
      {"unmapped drive, relative", "H:NEW.DAT", kErrorInvalidDrive},
      {"network path", "\\\\server\\share\\NEW.DAT", kErrorPathNotFound},
      {"link to a missing directory", "M:\\NEW.DAT", kErrorPathNotFound},
      {"link to a file", "N:\\NEW.DAT", kErrorPathNotFound},
  };
  std::vector<std::string> before = ListDir(".");
  for (const Case& c : unreachable) {
    SCOPED_TRACE(c.what);
    const char* path = c.path.c_str();
    HFile file;
    EXPECT_EQ(DosOpen(path, OpenMode::kReadExisting, &file), c.rc);
    EXPECT_EQ(DosOpen(path, OpenMode::kCreateReplace, &file), c.rc);
    EXPECT_EQ(DosOpen(path, OpenMode::kAppendOrCreate, &file), c.rc);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(CopyByPath(present.c_str(), path, true), c.rc);
    EXPECT_EQ(CopyByPath(path, "F:\\COPY.DAT", true), c.rc);
    EXPECT_EQ(MoveByPath(present.c_str(), path), c.rc);
    EXPECT_EQ(MoveByPath(path, "F:\\MOVED.DAT"), c.rc);
    EXPECT_EQ(DosDelete(path), c.rc);
  }
  EXPECT_EQ(ReadFile(map.board + "/Files/Utils/files.dat"), "utils");
  EXPECT_EQ(ListDir(map.board), (std::vector<std::string>{"Files", "root.txt"}));
  EXPECT_EQ(ListDir(map.board + "/Files/Utils"), std::vector<std::string>{"files.dat"});
  EXPECT_EQ(ListDir(map.root / "board2"), std::vector<std::string>{"root.txt"});
  EXPECT_EQ(ReadFile(map.root / "plain.txt"), "a file");
  EXPECT_EQ(ListDir("."), before);
}

TEST(PlatformPaths, CreatedFilesTakeTheirNameAsWritten) {
  const DriveMap& map = Map();
  const std::string utils = map.board + "/Files/Utils";
  HFile file;
  OpenAction action = OpenAction::kExisted;
  ASSERT_EQ(DosOpen("F:\\FILES\\UTILS\\FILES.new", OpenMode::kCreateReplace, &file, &action),
            kNoError);
  EXPECT_EQ(action, OpenAction::kCreated);
  DosWrite(&file, "rewritten", 9);
  DosClose(&file);
  EXPECT_EQ(ListDir(utils), (std::vector<std::string>{"FILES.new", "files.dat"}));

  // The rewritten copy replaces the file in its own case, as garno's rename does.
  EXPECT_EQ(CopyByPath("F:\\FILES\\UTILS\\FILES.DAT", "f:files\\utils\\Saved.Dat", false),
            kNoError);
  EXPECT_EQ(MoveByPath("F:\\FILES\\UTILS\\FILES.NEW", "F:\\FILES\\UTILS\\FILES.DAT"), kNoError);
  EXPECT_EQ(ListDir(utils), (std::vector<std::string>{"Saved.Dat", "files.dat"}));
  EXPECT_EQ(ReadFile(utils + "/files.dat"), "rewritten");
  EXPECT_EQ(DosDelete("F:\\FILES\\UTILS\\SAVED.DAT"), kNoError);
  WriteFile(utils + "/files.dat", "utils");
  EXPECT_EQ(ListDir(utils), std::vector<std::string>{"files.dat"});
}

TEST(PlatformPaths, RepeatedOpensFollowTheFilesOnTheDisk) {
  const DriveMap& map = Map();
  const std::string dir = map.board + "/Files/Utils";
  const char* written = "F:\\FILES\\UTILS\\FILES.DAT";
  ReturnCode rc = kNoError;
  EXPECT_EQ(ReadViaOs(written, &rc), "utils");
  // The file found before is gone and another case of its name is there instead.
  ASSERT_EQ(rename((dir + "/files.dat").c_str(), (dir + "/Files.Dat").c_str()), 0);
  EXPECT_EQ(ReadViaOs(written, &rc), "utils");
  ASSERT_EQ(unlink((dir + "/Files.Dat").c_str()), 0);
  EXPECT_EQ(ReadViaOs(written, &rc), "");
  EXPECT_EQ(rc, kErrorFileNotFound);
  // A create opens the file found before while it is there, and creates the name as written
  // once it is gone.
  WriteFile(dir + "/files.dat", "utils");
  EXPECT_EQ(ReadViaOs(written, &rc), "utils");
  HFile file;
  ASSERT_EQ(DosOpen(written, OpenMode::kCreateReplace, &file), kNoError);
  DosClose(&file);
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"files.dat"});
  ASSERT_EQ(unlink((dir + "/files.dat").c_str()), 0);
  ASSERT_EQ(DosOpen(written, OpenMode::kCreateReplace, &file), kNoError);
  DosClose(&file);
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"FILES.DAT"});
  ASSERT_EQ(unlink((dir + "/FILES.DAT").c_str()), 0);
  WriteFile(dir + "/files.dat", "utils");
}

TEST(PlatformPaths, PlainPathsAreTakenAsTheyAre) {
  Map();
  TempDir dir;
  // A ':' after the first character, or anywhere in a path without '\', is part of a name.
  WriteFile(dir / "a:b", "colon");
  ReturnCode rc = kNoError;
  EXPECT_EQ(ReadViaOs(dir / "a:b", &rc), "colon");
  EXPECT_EQ(rc, kNoError);
  // A '\' in a Linux name can no longer be reached: it separates components.
  WriteFile(dir / "back\\slash", "unreachable");
  EXPECT_EQ(ReadViaOs(dir / "back\\slash", &rc), "");
  EXPECT_EQ(rc, kErrorPathNotFound);
}

TEST(PlatformPaths, DrivePathsAreALetterAndAColon) {
  Map();  // Q: and Z: are not in it
  struct Case {
    const char* path;
    bool drive;
  } cases[] = {
      {"Q:\\FILES.DAT", true},
      {"q:files.dat", true},
      {"Z:", true},
      {"", false},
      {"Q", false},
      {":Q", false},
      {"1:x", false},
      {"@:x", false},
      {"[:x", false},
      {"QQ:x", false},
      {"/q:x", false},
      {"\xd1:x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DosIsDrivePath(c.path), c.drive);
    // The layer takes the same paths for drive paths: an unmapped drive is refused.
    HPlace place;
    EXPECT_EQ(DosResolve(c.path, &place) == kErrorInvalidDrive, c.drive);
  }
}

TEST(PlatformPaths, EachDriveIsReadOnceAndFromAnyThread) {
  const DriveMap& map = Map();
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&seen, t] { seen[t] = ReadViaOs("P:\\ROOT.TXT"); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(seen, std::vector<std::string>(seen.size(), "board root"));
  // The map is not read again: the drive stays mapped for the rest of the process.
  ASSERT_EQ(unlink((map.root / "prefix/dosdevices/p:").c_str()), 0);
  ReturnCode rc = kNoError;
  EXPECT_EQ(ReadViaOs("P:\\ROOT.TXT", &rc), "board root");
  EXPECT_EQ(rc, kNoError);
}

// A directory of many files that keeps changing while names are missed in it: each miss finds
// it changed since its last listing, yet its names are read again only a bounded number of times
// (at most a few times its size), however many misses there are. The names read are counted
// at the directory stream.
std::atomic<unsigned long> NamesRead{0};
struct dirent* CountedRead(DIR* stream) {
  struct dirent* entry = readdir(stream);
  if (entry) ++NamesRead;
  return entry;
}

TEST(PlatformPaths, AChangingDirectoryIsListedABoundedNumberOfTimes) {
  constexpr int kFiles = 20000, kMisses = 200;
  TempDir dir;
  const std::string prefix = dir / "f";
  for (int n = 0; n < kFiles; ++n) WriteFile(prefix + std::to_string(n), "");
  Sys.readdir = CountedRead;
  for (int miss = 0; miss < kMisses; ++miss) {
    WriteFile(prefix + "made" + std::to_string(miss), "");  // the directory changes
    HFile file;
    EXPECT_EQ(DosOpen((dir / "MISSING").c_str(), OpenMode::kReadExisting, &file),
              kErrorFileNotFound);
  }
  Sys.readdir = ::readdir;
  EXPECT_LT(NamesRead.load(), 10ul * kFiles) << "names read for " << kMisses << " misses";
}

}  // namespace
