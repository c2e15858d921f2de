// Files of the service layer: share modes within one process and between processes, open
// actions and missing paths, case-insensitive names, copy, move, reads and writes at a position,
// and the file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/os/os.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/path_calls.h"

namespace {

const char* ModeName(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadExisting:
      return "read";
    case OpenMode::kReadRecords:
      return "read records";
    case OpenMode::kCreateReplace:
      return "create-replace";
    case OpenMode::kAppendOrCreate:
      return "append";
    case OpenMode::kCreateNew:
      return "create-new";
    case OpenMode::kHoldExisting:
      return "hold";
  }
  return "?";
}

// `count` bytes of every value, in an order that a shifted or dropped block would disturb.
std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The first open holds the file; the second one meets it, in this process or in another. A
// write open denies every open after it. A read open of another process denies none (a reader
// stops nothing; the write open that comes after it holds a read lock, which keeps writers off
// all the same, below); one of this process denies every write open (the same file under two
// names, an input given as the output).
struct ShareCase {
  OpenMode first;
  OpenMode second;
  ReturnCode inThisProcess;
  ReturnCode inAnother;
};
constexpr ReturnCode k32 = kErrorSharingViolation;
constexpr ShareCase kShareCases[] = {
    {OpenMode::kReadExisting, OpenMode::kReadExisting, kNoError, kNoError},
    {OpenMode::kReadExisting, OpenMode::kAppendOrCreate, k32, kNoError},
    {OpenMode::kReadExisting, OpenMode::kCreateReplace, k32, kNoError},
    {OpenMode::kReadExisting, OpenMode::kHoldExisting, k32, kNoError},
    {OpenMode::kAppendOrCreate, OpenMode::kReadExisting, k32, k32},
    {OpenMode::kAppendOrCreate, OpenMode::kAppendOrCreate, k32, k32},
    {OpenMode::kAppendOrCreate, OpenMode::kCreateReplace, k32, k32},
    {OpenMode::kCreateReplace, OpenMode::kReadExisting, k32, k32},
    {OpenMode::kCreateReplace, OpenMode::kCreateReplace, k32, k32},
    {OpenMode::kHoldExisting, OpenMode::kReadExisting, k32, k32},
    {OpenMode::kHoldExisting, OpenMode::kAppendOrCreate, k32, k32},
};

const std::string kOriginal = "bytes that a refused create-or-replace must leave alone\n";

// What the file holds after the first open was closed: a create-or-replace open that was let
// in emptied it, and a refused second open changed nothing.
std::string ExpectedAfter(const ShareCase& c, ReturnCode second) {
  const bool emptied = c.first == OpenMode::kCreateReplace ||
                       (c.second == OpenMode::kCreateReplace && second == kNoError);
  return emptied ? "" : kOriginal;
}

TEST(ShareModes, SecondOpenInThisProcess) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(std::string(ModeName(c.first)) + " then " + ModeName(c.second));
    TempDir dir;
    std::string path = dir / "shared.dat";
    WriteFile(path, kOriginal);
    HFile first, second;
    ASSERT_EQ(DosOpen(path.c_str(), c.first, &first), kNoError);
    EXPECT_EQ(DosOpen(path.c_str(), c.second, &second), c.inThisProcess);
    EXPECT_EQ(second.isOpen(), c.inThisProcess == kNoError);
    if (second.isOpen()) DosClose(&second);
    DosClose(&first);
    EXPECT_EQ(ReadFile(path), ExpectedAfter(c, c.inThisProcess));
  }
}

TEST(ShareModes, SecondOpenWhileAChildHoldsTheFile) {
  for (const ShareCase& c : kShareCases) {
    SCOPED_TRACE(std::string(ModeName(c.first)) + " in a child, then " + ModeName(c.second));
    TempDir dir;
    std::string path = dir / "shared.dat";
    WriteFile(path, kOriginal);
    Holder child([&] {
      HFile* held = new HFile;  // open until the child is killed
      return DosOpen(path.c_str(), c.first, held);
    });
    ASSERT_EQ(child.result(), kNoError);
    HFile second;
    EXPECT_EQ(DosOpen(path.c_str(), c.second, &second), c.inAnother);
    if (second.isOpen()) DosClose(&second);
    EXPECT_EQ(ReadFile(path), ExpectedAfter(c, c.inAnother));

    // The lock goes with the killed child: the file opens for writing again.
    child.Kill();
    HFile after;
    EXPECT_EQ(DosOpen(path.c_str(), OpenMode::kAppendOrCreate, &after), kNoError);
    DosClose(&after);
  }
}

// Another process's open-file-description lock on the file, as any reader or writer of the board
// takes it: F_RDLCK or F_WRLCK on the whole file, or none when it cannot take it.
bool ForeignLock(const std::string& path, short type) {
  const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;  // the descriptor stays open
}

// A reader in another process lets every write open in; the write open keeps writers' locks off
// while it holds the file, also once the reader is gone. A writer's lock still refuses every
// open.
TEST(ShareModes, ReadersStopNoWriteOpen) {
  for (OpenMode mode :
       {OpenMode::kAppendOrCreate, OpenMode::kCreateReplace, OpenMode::kHoldExisting}) {
    SCOPED_TRACE(ModeName(mode));
    TempDir dir;
    const std::string path = dir / "shared.dat";
    WriteFile(path, kOriginal);
    Holder reader([&] { return ForeignLock(path, F_RDLCK) ? kNoError : kErrorGenFailure; });
    ASSERT_EQ(reader.result(), kNoError);
    HFile file;
    ASSERT_EQ(DosOpen(path.c_str(), mode, &file), kNoError);
    EXPECT_EQ(RunInChild([&] { return ForeignLock(path, F_WRLCK) ? 1 : 0; }), 0);
    reader.Kill();
    EXPECT_EQ(RunInChild([&] { return ForeignLock(path, F_WRLCK) ? 1 : 0; }), 0);
  }
  TempDir dir;
  const std::string path = dir / "shared.dat";
  WriteFile(path, kOriginal);
  Holder writer([&] { return ForeignLock(path, F_WRLCK) ? kNoError : kErrorGenFailure; });
  ASSERT_EQ(writer.result(), kNoError);
  for (OpenMode mode : {OpenMode::kReadExisting, OpenMode::kAppendOrCreate,
                        OpenMode::kCreateReplace, OpenMode::kHoldExisting}) {
    HFile file;
    EXPECT_EQ(DosOpen(path.c_str(), mode, &file), kErrorSharingViolation) << ModeName(mode);
  }
  EXPECT_EQ(ReadFile(path), kOriginal);
}

TEST(Open, ActionsAndMissingPaths) {
  struct Case {
    const char* path;
    OpenMode mode;
    ReturnCode rc;
    OpenAction action;  // when rc is 0
    const char* after;  // the file's bytes afterwards; nullptr: no such file
  } cases[] = {
      {"present.dat", OpenMode::kReadExisting, kNoError, OpenAction::kExisted, "12345"},
      {"present.dat", OpenMode::kAppendOrCreate, kNoError, OpenAction::kExisted, "12345"},
      {"present.dat", OpenMode::kCreateReplace, kNoError, OpenAction::kTruncated, ""},
      {"new.dat", OpenMode::kAppendOrCreate, kNoError, OpenAction::kCreated, ""},
      {"new.dat", OpenMode::kCreateReplace, kNoError, OpenAction::kCreated, ""},
      {"missing.dat", OpenMode::kReadExisting, kErrorFileNotFound, {}, nullptr},
      {"sub/missing.dat", OpenMode::kReadExisting, kErrorFileNotFound, {}, nullptr},
      {"nodir/missing.dat", OpenMode::kReadExisting, kErrorPathNotFound, {}, nullptr},
      {"nodir/new.dat", OpenMode::kCreateReplace, kErrorPathNotFound, {}, nullptr},
      {"nodir/new.dat", OpenMode::kAppendOrCreate, kErrorPathNotFound, {}, nullptr},
      {"present.dat/x", OpenMode::kReadExisting, kErrorPathNotFound, {}, nullptr},
      {"sub", OpenMode::kCreateReplace, kErrorAccessDenied, {}, nullptr},
      {"new.dat", OpenMode::kCreateNew, kNoError, OpenAction::kCreated, ""},
      {"present.dat", OpenMode::kCreateNew, kErrorFileExists, {}, "12345"},
      {"PRESENT.DAT", OpenMode::kCreateNew, kErrorFileExists, {}, nullptr},
      {"sub", OpenMode::kCreateNew, kErrorFileExists, {}, nullptr},
      {"nodir/new.dat", OpenMode::kCreateNew, kErrorPathNotFound, {}, nullptr},
      {"missing.dat", OpenMode::kHoldExisting, kErrorFileNotFound, {}, nullptr},
      {"nodir/missing.dat", OpenMode::kHoldExisting, kErrorPathNotFound, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + ModeName(c.mode));
    TempDir dir;
    WriteFile(dir / "present.dat", "12345");
    MakeDir(dir / "sub");
    std::string path = dir / c.path;
    HFile file;
    OpenAction action = OpenAction::kExisted;
    ASSERT_EQ(DosOpen(path.c_str(), c.mode, &file, &action), c.rc);
    if (c.rc != kNoError) {
      EXPECT_FALSE(file.isOpen());
      if (c.after) {
        EXPECT_EQ(ReadFile(path), c.after);
      } else if (c.path != std::string("sub")) {
        EXPECT_FALSE(FileExists(path));
      }
      continue;
    }
    EXPECT_EQ(action, c.action);
    EXPECT_EQ(DosClose(&file), kNoError);
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

// A directory is no file in any mode, and a copy from one neither creates nor changes its target.
TEST(Open, DirectoryDoesNotOpenAndIsNotCopied) {
  TempDir dir;
  MakeDir(dir / "index.idx");
  for (OpenMode mode : {OpenMode::kReadExisting, OpenMode::kCreateReplace,
                        OpenMode::kAppendOrCreate, OpenMode::kCreateNew}) {
    HFile file;
    EXPECT_EQ(DosOpen((dir / "INDEX.IDX").c_str(), mode, &file),
              mode == OpenMode::kCreateNew ? kErrorFileExists : kErrorAccessDenied)
        << ModeName(mode);
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(CopyByPath((dir / "index.idx").c_str(), (dir / "new.old").c_str(), true),
            kErrorAccessDenied);
  EXPECT_FALSE(FileExists(dir / "new.old"));
  WriteFile(dir / "index.old", "the backup of the run before");
  EXPECT_EQ(CopyByPath((dir / "index.idx").c_str(), (dir / "index.old").c_str(), true),
            kErrorAccessDenied);
  EXPECT_EQ(ReadFile(dir / "index.old"), "the backup of the run before");
}

// A file with a second name (a hard link) is written through neither: every write mode refuses
// it before a byte changes, whichever name it is opened by; a read open takes it.
TEST(Open, FileWithOtherNamesIsNotWritten) {
  struct Case {
    OpenMode mode;
    ReturnCode rc;
  } cases[] = {
      {OpenMode::kReadExisting, kNoError},
      {OpenMode::kCreateReplace, kErrorAccessDenied},
      {OpenMode::kAppendOrCreate, kErrorAccessDenied},
      {OpenMode::kHoldExisting, kErrorAccessDenied},
      {OpenMode::kCreateNew, kErrorFileExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModeName(c.mode));
    TempDir dir;
    WriteFile(dir / "files.dat", "RECORDS");
    ASSERT_EQ(link((dir / "files.dat").c_str(), (dir / "other.dat").c_str()), 0);
    for (const char* name : {"files.dat", "OTHER.DAT"}) {
      HFile file;
      EXPECT_EQ(DosOpen((dir / name).c_str(), c.mode, &file), c.rc) << name;
      EXPECT_EQ(file.isOpen(), c.rc == kNoError);
      if (file.isOpen()) DosClose(&file);
      EXPECT_EQ(ReadFile(dir / "files.dat"), "RECORDS");
    }
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"files.dat", "other.dat"}));
  }
}

// A write open follows a symbolic link of the running user to the file it names, from the
// link's own directory, and links on the way there, or from one link to the next, that belong
// to the user or to the owner of their directory; another user's link on the way is not
// followed.
TEST(Open, WriteOpenFollowsTrustedLinksOnly) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> links;  // name, target
    ReturnCode rc;
    const char* written;            // the file the bytes reach; nullptr: none
    const char* foreign = nullptr;  // a link given to another user (only as root)
  } cases[] = {
      {"through a directory link",
       {{"sub/out.txt", "up/target.txt"}, {"sub/up", ".."}},
       kNoError,
       "target.txt"},
      {"through another user's directory link",
       {{"sub/out.txt", "up/target.txt"}, {"sub/up", ".."}},
       kErrorAccessDenied,
       nullptr,
       "sub/up"},
      {"relative", {{"sub/out.txt", "target.txt"}}, kNoError, "sub/target.txt"},
      {"absolute", {{"sub/out.txt", "@/target.txt"}}, kNoError, "target.txt"},
      {"to a link of one's own too",
       {{"sub/out.txt", "next.txt"}, {"sub/next.txt", "target.txt"}},
       kNoError,
       "sub/target.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeDir(dir / "sub");
    WriteFile(dir / "target.txt", "OLD");
    WriteFile(dir / "sub/target.txt", "OLD");
    for (const auto& [name, target] : c.links) {
      const std::string to = target[0] == '@' ? dir.path() + (target + 1) : target;
      ASSERT_EQ(symlink(to.c_str(), (dir / name).c_str()), 0);
    }
    if (c.foreign && geteuid() != 0) continue;  // only root gives a link away
    if (c.foreign) {
      ASSERT_EQ(lchown((dir / c.foreign).c_str(), 54322, 54322), 0);
    }
    for (OpenMode mode : {OpenMode::kCreateReplace, OpenMode::kAppendOrCreate}) {
      HFile file;
      ASSERT_EQ(DosOpen((dir / "sub/out.txt").c_str(), mode, &file), c.rc) << ModeName(mode);
      if (!file.isOpen()) continue;
      EXPECT_EQ(DosWrite(&file, "NEW", 3), kNoError);
      DosClose(&file);
    }
    for (const char* name : {"target.txt", "sub/target.txt"})
      EXPECT_EQ(ReadFile(dir / name),
                c.written && name == std::string(c.written) ? "NEWNEW" : "OLD")
          << name;
  }
}

// Paths name the same file when they lead to one device and inode: another case, another way
// through the directories, a symbolic or a hard link. The open file has the same identity.
TEST(Identity, SameFileWhateverThePath) {
  TempDir dir;
  WriteFile(dir / "index.idx", "entries");
  WriteFile(dir / "other.idx", "entries");
  MakeDir(dir / "sub");
  ASSERT_EQ(symlink("index.idx", (dir / "link.idx").c_str()), 0);
  ASSERT_EQ(link((dir / "index.idx").c_str(), (dir / "hard.idx").c_str()), 0);
  FileIdentity index;
  ASSERT_EQ(DosQueryPathIdentity((dir / "index.idx").c_str(), &index), kNoError);
  HFile file;
  ASSERT_EQ(DosOpen((dir / "index.idx").c_str(), OpenMode::kReadExisting, &file), kNoError);
  FileIdentity open;
  EXPECT_EQ(DosQueryFileIdentity(&file, &open), kNoError);
  DosClose(&file);
  EXPECT_EQ(open, index);
  EXPECT_EQ(DosQueryFileIdentity(&file, &open), kErrorInvalidHandle);

  struct Case {
    const char* path;
    ReturnCode rc;
    bool same;
  } cases[] = {
      {"INDEX.IDX", kNoError, true},
      {"sub/../index.idx", kNoError, true},
      {"link.idx", kNoError, true},
      {"hard.idx", kNoError, true},
      {"other.idx", kNoError, false},
      {"missing.idx", kErrorFileNotFound, false},
      {"nodir/x.idx", kErrorPathNotFound, false},
  };
  for (const Case& c : cases) {
    FileIdentity identity;
    EXPECT_EQ(DosQueryPathIdentity((dir / c.path).c_str(), &identity), c.rc) << c.path;
    if (c.rc == kNoError) {
      EXPECT_EQ(identity == index, c.same) << c.path;
    }
  }
}

TEST(Open, ReadsAndWritesAtThePosition) {
  TempDir dir;
  std::string path = dir / "data.dat";
  WriteFile(path, "0123456789");

  HFile file;
  ASSERT_EQ(DosOpen(path.c_str(), OpenMode::kReadExisting, &file), kNoError);
  char buffer[16];
  size_t actual = 0;
  EXPECT_EQ(DosRead(&file, buffer, 4, &actual), kNoError);
  EXPECT_EQ(std::string(buffer, actual), "0123");
  // At the end of the file a read comes back short, and then empty, without an error.
  EXPECT_EQ(DosSetFilePtr(&file, 8), kNoError);
  EXPECT_EQ(DosRead(&file, buffer, sizeof buffer, &actual), kNoError);
  EXPECT_EQ(std::string(buffer, actual), "89");
  EXPECT_EQ(DosRead(&file, buffer, sizeof buffer, &actual), kNoError);
  EXPECT_EQ(actual, 0u);
  FileStatus status;
  EXPECT_EQ(DosQueryFileInfo(&file, &status), kNoError);
  EXPECT_EQ(status.cbFile, 10u);
  EXPECT_EQ(DosClose(&file), kNoError);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(DosClose(&file), kErrorInvalidHandle);

  // An append open writes at the end, wherever its position was set: the bytes that were
  // there before cannot be overwritten through it.
  ASSERT_EQ(DosOpen(path.c_str(), OpenMode::kAppendOrCreate, &file), kNoError);
  EXPECT_EQ(DosWrite(&file, "AB\n", 3), kNoError);
  EXPECT_EQ(DosSetFilePtr(&file, 1), kNoError);
  EXPECT_EQ(DosWrite(&file, "x", 1), kNoError);
  EXPECT_EQ(DosClose(&file), kNoError);
  EXPECT_EQ(ReadFile(path), "0123456789AB\nx");
}

// ---------------------------------------------------------------------------------------------
// Case-insensitive, case-preserving names

TEST(PathCase, OpenFindsTheExistingFileAndNewFilesKeepTheirName) {
  TempDir dir;
  WriteFile(dir / "Data.Bin", "data");
  MakeDir(dir / "Sub");

  EXPECT_EQ(ReadViaOs(dir / "DATA.BIN"), "data");
  EXPECT_EQ(ReadViaOs(dir / "sub/../data.bin"), "data");

  HFile file;
  OpenAction action = OpenAction::kCreated;
  ASSERT_EQ(DosOpen((dir / "data.bin").c_str(), OpenMode::kAppendOrCreate, &file, &action),
            kNoError);
  EXPECT_EQ(action, OpenAction::kExisted);
  DosClose(&file);
  ASSERT_EQ(DosOpen((dir / "DATA.bin").c_str(), OpenMode::kCreateReplace, &file, &action),
            kNoError);
  EXPECT_EQ(action, OpenAction::kTruncated);
  DosWrite(&file, "new", 3);
  DosClose(&file);
  EXPECT_EQ(ReadFile(dir / "Data.Bin"), "new");

  // A new file, also in a directory written in another case, takes its name as written.
  ASSERT_EQ(DosOpen((dir / "SUB/NewFile.TXT").c_str(), OpenMode::kCreateReplace, &file, &action),
            kNoError);
  EXPECT_EQ(action, OpenAction::kCreated);
  DosClose(&file);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Data.Bin", "Sub"}));
  EXPECT_EQ(ListDir(dir / "Sub"), (std::vector<std::string>{"NewFile.TXT"}));
}

TEST(PathCase, UpperCasedLogPathFindsTheLowerCaseFile) {
  // An option value arrives upper-cased: -L/var/log/bbs/zub.log.
  TempDir dir;
  MakeDir(dir / "var/log/bbs");
  WriteFile(dir / "var/log/bbs/zub.log", "old\n");

  HFile file;
  OpenAction action = OpenAction::kCreated;
  ASSERT_EQ(
      DosOpen((dir / "VAR/LOG/BBS/ZUB.LOG").c_str(), OpenMode::kAppendOrCreate, &file, &action),
      kNoError);
  EXPECT_EQ(action, OpenAction::kExisted);
  FileStatus status;
  ASSERT_EQ(DosQueryFileInfo(&file, &status), kNoError);
  DosSetFilePtr(&file, status.cbFile);
  DosWrite(&file, "new\n", 4);
  DosClose(&file);

  EXPECT_EQ(ReadFile(dir / "var/log/bbs/zub.log"), "old\nnew\n");
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"var"});
  EXPECT_EQ(ListDir(dir / "var/log/bbs"), std::vector<std::string>{"zub.log"});
  // A directory on the way that matches nothing is still "path not found".
  EXPECT_EQ(DosOpen((dir / "VAR/LOG/NONE/ZUB.LOG").c_str(), OpenMode::kAppendOrCreate, &file),
            kErrorPathNotFound);
}

TEST(PathCase, ExactNameIsTakenBeforeAnyOtherCase) {
  TempDir dir;
  WriteFile(dir / "a.txt", "lower");
  WriteFile(dir / "A.TXT", "upper");
  EXPECT_EQ(ReadViaOs(dir / "a.txt"), "lower");
  EXPECT_EQ(ReadViaOs(dir / "A.TXT"), "upper");
  EXPECT_EQ(DosDelete((dir / "a.txt").c_str()), kNoError);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"A.TXT"});

  // Also a directory on the way that exists as written is kept, though another case exists.
  MakeDir(dir / "sub");
  MakeDir(dir / "SUB");
  WriteFile(dir / "sub/lower.txt", "in sub");
  WriteFile(dir / "SUB/upper.txt", "in SUB");
  EXPECT_EQ(ReadViaOs(dir / "sub/LOWER.TXT"), "in sub");
  EXPECT_EQ(ReadViaOs(dir / "SUB/UPPER.TXT"), "in SUB");
}

TEST(PathCase, CopyMoveAndDeleteFindTheExistingFile) {
  TempDir dir;
  WriteFile(dir / "Data.Bin", "data");
  MakeDir(dir / "Sub");

  EXPECT_EQ(CopyByPath((dir / "DATA.BIN").c_str(), (dir / "SUB/Copy.Bin").c_str(), false),
            kNoError);
  EXPECT_EQ(ReadFile(dir / "Sub/Copy.Bin"), "data");
  // The target exists in another case: refused without replace, replaced in place with it.
  EXPECT_EQ(CopyByPath((dir / "data.bin").c_str(), (dir / "sub/COPY.BIN").c_str(), false),
            kErrorAccessDenied);
  WriteFile(dir / "Data.Bin", "newer");
  EXPECT_EQ(CopyByPath((dir / "data.bin").c_str(), (dir / "sub/COPY.BIN").c_str(), true), kNoError);
  EXPECT_EQ(ListDir(dir / "Sub"), std::vector<std::string>{"Copy.Bin"});
  EXPECT_EQ(ReadFile(dir / "Sub/Copy.Bin"), "newer");

  EXPECT_EQ(MoveByPath((dir / "SUB/COPY.BIN").c_str(), (dir / "sub/Moved.Bin").c_str()), kNoError);
  EXPECT_EQ(ListDir(dir / "Sub"), std::vector<std::string>{"Moved.Bin"});
  // The target exists in another case: replaced in place, no second name made.
  WriteFile(dir / "Sub/Other.Bin", "other");
  EXPECT_EQ(MoveByPath((dir / "sub/other.bin").c_str(), (dir / "SUB/MOVED.BIN").c_str()), kNoError);
  EXPECT_EQ(ListDir(dir / "Sub"), std::vector<std::string>{"Moved.Bin"});
  EXPECT_EQ(ReadFile(dir / "Sub/Moved.Bin"), "other");

  EXPECT_EQ(DosDelete((dir / "SUB/MOVED.BIN").c_str()), kNoError);
  EXPECT_EQ(ListDir(dir / "Sub"), std::vector<std::string>{});
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Data.Bin", "Sub"}));
}

TEST(PathCase, MissingNamesGiveFileOrPathNotFound) {
  TempDir dir;
  WriteFile(dir / "present.dat", "x");
  std::string missing = dir / "missing.dat";
  std::string noDir = dir / "nodir/missing.dat";
  std::string present = dir / "present.dat";
  struct Case {
    const char* what;
    std::function<ReturnCode()> call;
    ReturnCode rc;
  } cases[] = {
      {"delete missing file", [&] { return DosDelete(missing.c_str()); }, kErrorFileNotFound},
      {"delete in missing dir", [&] { return DosDelete(noDir.c_str()); }, kErrorPathNotFound},
      {"move missing file", [&] { return MoveByPath(missing.c_str(), (dir / "to").c_str()); },
       kErrorFileNotFound},
      {"move from missing dir", [&] { return MoveByPath(noDir.c_str(), (dir / "to").c_str()); },
       kErrorPathNotFound},
      {"copy missing file", [&] { return CopyByPath(missing.c_str(), (dir / "to").c_str(), true); },
       kErrorFileNotFound},
      {"copy from missing dir",
       [&] { return CopyByPath(noDir.c_str(), (dir / "to").c_str(), true); }, kErrorPathNotFound},
      {"copy into missing dir", [&] { return CopyByPath(present.c_str(), noDir.c_str(), true); },
       kErrorPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.rc);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"present.dat"});
  }
}

// ---------------------------------------------------------------------------------------------
// Copy and move

TEST(Copy, WholeCopyOrTargetUntouched) {
  const std::string big = Pattern(3 * 1024 * 1024 + 17);
  struct Case {
    const char* what;
    std::optional<std::string> source;
    std::optional<std::string> target;  // before the copy
    bool replace;
    ReturnCode rc;
    std::optional<std::string> after;  // the target after the copy
    CopySide failed = CopySide::kNone;
  } cases[] = {
      {"small", "abc", std::nullopt, false, kNoError, "abc"},
      {"empty", "", std::nullopt, false, kNoError, ""},
      {"large", big, std::nullopt, false, kNoError, big},
      {"replace longer", "abc", "a longer old target", true, kNoError, "abc"},
      {"replace shorter", big, "old", true, kNoError, big},
      {"no replace", "abc", "old", false, kErrorAccessDenied, "old", CopySide::kTarget},
      {"missing source", std::nullopt, "old", true, kErrorFileNotFound, "old", CopySide::kSource},
      {"missing source, no target", std::nullopt, std::nullopt, true, kErrorFileNotFound,
       std::nullopt, CopySide::kSource},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.source) WriteFile(dir / "source.dat", *c.source);
    if (c.target) WriteFile(dir / "target.dat", *c.target);
    CopySide failed = CopySide::kSource;
    EXPECT_EQ(
        CopyByPath((dir / "source.dat").c_str(), (dir / "target.dat").c_str(), c.replace, &failed),
        c.rc);
    EXPECT_EQ(failed, c.failed);
    ASSERT_EQ(FileExists(dir / "target.dat"), c.after.has_value());
    if (c.after) {
      EXPECT_TRUE(ReadFile(dir / "target.dat") == *c.after);
    }
    if (c.source) {
      EXPECT_TRUE(ReadFile(dir / "source.dat") == *c.source);
    }
  }
}

// A target that a writer holds is refused and kept; one that a reader holds is copied over.
TEST(Copy, TargetHeldByAWriterIsRefusedAndKept) {
  TempDir dir;
  WriteFile(dir / "source.dat", "new bytes");
  WriteFile(dir / "target.dat", kOriginal);
  {
    HFile writer;
    ASSERT_EQ(DosOpen((dir / "target.dat").c_str(), OpenMode::kAppendOrCreate, &writer), kNoError);
    EXPECT_EQ(CopyByPath((dir / "source.dat").c_str(), (dir / "target.dat").c_str(), true),
              kErrorSharingViolation);
    DosClose(&writer);
  }
  EXPECT_EQ(ReadFile(dir / "target.dat"), kOriginal);
  {
    Holder child([&] {
      HFile* held = new HFile;  // open until the child is killed
      return DosOpen((dir / "target.dat").c_str(), OpenMode::kAppendOrCreate, held);
    });
    ASSERT_EQ(child.result(), kNoError);
    EXPECT_EQ(CopyByPath((dir / "source.dat").c_str(), (dir / "target.dat").c_str(), true),
              kErrorSharingViolation);
  }
  EXPECT_EQ(ReadFile(dir / "target.dat"), kOriginal);
  Holder reader([&] {
    HFile* held = new HFile;  // open until the child is killed
    return DosOpen((dir / "target.dat").c_str(), OpenMode::kReadExisting, held);
  });
  ASSERT_EQ(reader.result(), kNoError);
  EXPECT_EQ(CopyByPath((dir / "source.dat").c_str(), (dir / "target.dat").c_str(), true), kNoError);
  EXPECT_EQ(ReadFile(dir / "target.dat"), "new bytes");
}

// A write or a copy that meets the file-size limit reports a full disk, never success.
// A sparse file is copied as sparse: its data where it was, its holes holes again, and its size;
// the copy costs the file's data on the disk, not its size.
TEST(Copy, HolesStayHoles) {
  constexpr off_t kHole = 32 << 20;
  TempDir dir;
  const std::string source = dir / "sparse", target = dir / "copy";
  const std::string head(4096, 'H'), middle = "MIDDLE", tail = "TAIL";
  WriteFile(source, head);
  FILE* file = std::fopen(source.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  for (const std::string* piece : {&middle, &tail}) {
    ASSERT_EQ(std::fseek(file, kHole, SEEK_END), 0);
    ASSERT_EQ(std::fwrite(piece->data(), 1, piece->size(), file), piece->size());
  }
  ASSERT_EQ(std::fclose(file), 0);
  HFile in;
  ASSERT_EQ(DosOpen(source.c_str(), OpenMode::kReadExisting, &in), kNoError);
  HPlace at;
  ASSERT_EQ(DosResolve(target.c_str(), &at), kNoError);
  FileIdentity written;
  ASSERT_EQ(CopyToPlace(&in, &at, &written), kNoError);
  struct stat from, to;
  ASSERT_EQ(stat(source.c_str(), &from), 0);
  ASSERT_EQ(stat(target.c_str(), &to), 0);
  EXPECT_EQ(to.st_size, from.st_size);
  EXPECT_LT(to.st_blocks * 512, 1 << 20) << "the copy was made dense";
  const std::string copied = ReadFile(target);
  EXPECT_EQ(copied.substr(0, head.size()), head);
  EXPECT_EQ(copied.substr(head.size() + kHole, middle.size()), middle);
  EXPECT_EQ(copied.substr(copied.size() - tail.size()), tail);
  EXPECT_EQ(copied.find_first_not_of('\0', head.size()), head.size() + kHole);
}

TEST(FileSizeLimit, WriteAndCopyReportDiskFull) {
  constexpr rlim_t kLimit = 4096;
  TempDir dir;
  WriteFile(dir / "source.dat", Pattern(64 * 1024));
  struct Case {
    const char* what;
    std::function<ReturnCode()> call;
  } cases[] = {
      {"write",
       [&] {
         HFile file;
         if (ReturnCode rc =
                 DosOpen((dir / "written.dat").c_str(), OpenMode::kCreateReplace, &file))
           return rc;
         std::string bytes = Pattern(3 * kLimit);
         return DosWrite(&file, bytes.data(), bytes.size());
       }},
      {"copy",
       [&] { return CopyByPath((dir / "source.dat").c_str(), (dir / "copy.dat").c_str(), true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int code = RunInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {kLimit, kLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 255;
      return static_cast<int>(c.call());
    });
    EXPECT_EQ(code, kErrorDiskFull);
  }
}

TEST(Move, MovesOrReplacesAnExistingTarget) {
  for (bool targetExists : {false, true}) {
    SCOPED_TRACE(targetExists ? "target exists" : "no target");
    TempDir dir;
    WriteFile(dir / "from.dat", "new");
    if (targetExists) WriteFile(dir / "to.dat", "old");
    EXPECT_EQ(MoveByPath((dir / "from.dat").c_str(), (dir / "to.dat").c_str()), kNoError);
    EXPECT_FALSE(FileExists(dir / "from.dat"));
    EXPECT_EQ(ReadFile(dir / "to.dat"), "new");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"to.dat"});
  }
}

TEST(Move, ReplaceNeverLeavesTheTargetMissing) {
  // A reader opens the target over and over while it is replaced: every open must find either
  // the old or the new file, whole.
  TempDir dir;
  const std::string target = dir / "target.dat";
  const std::string kinds[] = {std::string(1000, 'a'), std::string(2000, 'b')};
  WriteFile(target, kinds[0]);
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::string seen = ReadViaOs(target);
      if (seen != kinds[0] && seen != kinds[1]) faults.fetch_add(1);
    }
  });
  for (int round = 0; round < 100; ++round) {
    std::string next = dir / "next.dat";
    WriteFile(next, kinds[(round + 1) % 2]);
    if (MoveByPath(next.c_str(), target.c_str()) != kNoError) {
      ADD_FAILURE() << "move failed in round " << round;
      break;
    }
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(faults.load(), 0);
}

// ---------------------------------------------------------------------------------------------
// The lock of a directory: a write lock on its lock file, which the first lock makes with mode
// 0660 whatever the umask. A lock on the directory itself holds nothing off; a second lock of
// the lock file does.

TEST(LockDirectory, LockFileIsMadeAndHeld) {
  TempDir dir;
  const int onDirectory = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(onDirectory, LOCK_EX | LOCK_NB), 0);
  const mode_t oldMask = umask(077);
  DirectoryLock lock, second;
  const ReturnCode rc = DosLockDirectory(dir.path().c_str(), &lock);
  umask(oldMask);
  close(onDirectory);
  ASSERT_EQ(rc, kNoError);
  struct stat st;
  ASSERT_EQ(lstat((dir / kLockFileName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &second), kErrorSharingViolation);
  EXPECT_FALSE(second.isHeld());
  lock = DirectoryLock{};
  EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &second), kNoError);
  second = DirectoryLock{};
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{kLockFileName});
}

// Readers of the lock files (another process's read locks) never deny the lock: it goes on to
// the next lock file. Two locks still exclude each other, whatever the readers hold; only read
// locks on every lock file deny it.
TEST(LockDirectory, ReadersDenyNothingAndTwoLocksStillExclude) {
  for (int readLocked = 0; readLocked < kLockFiles; ++readLocked) {
    SCOPED_TRACE(readLocked);
    TempDir dir;
    std::vector<std::unique_ptr<Holder>> readers;
    for (int n = 0; n < readLocked; ++n) {
      const std::string name = n == 0
                                   ? dir / kLockFileName
                                   : dir / (std::string(kLockFileName) + "." + std::to_string(n));
      WriteFile(name, "");
      readers.push_back(std::make_unique<Holder>(
          [&] { return ForeignLock(name, F_RDLCK) ? kNoError : kErrorGenFailure; }));
      ASSERT_EQ(readers.back()->result(), kNoError);
    }
    DirectoryLock lock, second;
    ASSERT_EQ(DosLockDirectory(dir.path().c_str(), &lock), kNoError);
    EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &second), kErrorSharingViolation);
    EXPECT_EQ(RunInChild([&] {
                DirectoryLock other;
                return DosLockDirectory(dir.path().c_str(), &other);
              }),
              kErrorSharingViolation);
    // The readers go, the lock stays the only one.
    readers.clear();
    EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &second), kErrorSharingViolation);
    lock = DirectoryLock{};
    EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &second), kNoError);
  }
  // Read locks on every lock file, and no holder: the lock is not had, but no holder is told of
  // either (which would turn a run away as a second one).
  TempDir dir;
  std::vector<std::unique_ptr<Holder>> readers;
  for (int n = 0; n < kLockFiles; ++n) {
    const std::string name =
        n == 0 ? dir / kLockFileName : dir / (std::string(kLockFileName) + "." + std::to_string(n));
    WriteFile(name, "");
    readers.push_back(std::make_unique<Holder>(
        [&] { return ForeignLock(name, F_RDLCK) ? kNoError : kErrorGenFailure; }));
  }
  DirectoryLock lock;
  EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &lock), kErrorSharingBufferExceeded);
}

// Only the directory owner's lock files are used, whoever takes the lock: another user's, which
// his readers could hold, is passed over and stays as it is; the owner's of another mode gets
// 0660 again. Only as root, which alone can give a file to another user.
TEST(LockDirectory, OnlyTheOwnersLockFilesAreUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's file";
  constexpr uid_t kOther = 54322;
  struct Case {
    const char* what;
    int othersFiles;    // lock files, from the first, that another user made (mode 0644)
    mode_t ownersMode;  // the mode of the owner's dirlock.lck when there is one; 0: none
    ReturnCode rc;
    int taken;  // the lock file that holds the write lock
  } cases[] = {
      {"the first another user's", 1, 0, kNoError, 1},
      {"all of them another user's", kLockFiles, 0, kErrorAccessDenied, -1},
      {"the owner's, readable by all", 0, 0644, kNoError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto name = [&](int n) {
      return n == 0 ? dir / kLockFileName
                    : dir / (std::string(kLockFileName) + "." + std::to_string(n));
    };
    std::vector<std::unique_ptr<Holder>> readers;
    for (int n = 0; n < c.othersFiles; ++n) {
      WriteFile(name(n), "");
      ASSERT_EQ(chown(name(n).c_str(), kOther, kOther), 0);
      ASSERT_EQ(chmod(name(n).c_str(), 0644), 0);
      const std::string path = name(n);
      readers.push_back(std::make_unique<Holder>(
          [path] { return ForeignLock(path, F_RDLCK) ? kNoError : kErrorGenFailure; }));
    }
    if (c.ownersMode) {
      WriteFile(name(0), "");
      ASSERT_EQ(chmod(name(0).c_str(), c.ownersMode), 0);
    }
    DirectoryLock lock;
    EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &lock), c.rc);
    for (int n = 0; n < kLockFiles; ++n) {
      struct stat st;
      const bool there = stat(name(n).c_str(), &st) == 0;
      if (n < c.othersFiles) {
        ASSERT_TRUE(there);
        EXPECT_EQ(st.st_uid, kOther);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_FALSE(lock.files[n].isOpen());
      } else if (n == c.taken) {
        ASSERT_TRUE(there);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(RunInChild([&] { return ForeignLock(name(n), F_WRLCK) ? 1 : 0; }), 0);
      } else {
        EXPECT_FALSE(there) << n;
      }
    }
  }
}

// Anything but a plain file of one name in the lock file's place is refused without waiting,
// and stays as it was.
TEST(LockDirectory, OnlyAPlainLockFileIsTaken) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lockFile, const std::string& other)> make;
  } cases[] = {
      {"symbolic link",
       [](const std::string& lockFile, const std::string& other) {
         EXPECT_EQ(symlink(other.c_str(), lockFile.c_str()), 0);
       }},
      {"hard link",
       [](const std::string& lockFile, const std::string& other) {
         EXPECT_EQ(link(other.c_str(), lockFile.c_str()), 0);
       }},
      {"FIFO", [](const std::string& lockFile,
                  const std::string&) { EXPECT_EQ(mkfifo(lockFile.c_str(), 0660), 0); }},
      {"directory", [](const std::string& lockFile, const std::string&) { MakeDir(lockFile); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "other", "OTHER");
    c.make(dir / kLockFileName, dir / "other");
    struct stat before, after;
    ASSERT_EQ(lstat((dir / kLockFileName).c_str(), &before), 0);
    DirectoryLock lock;
    EXPECT_EQ(DosLockDirectory(dir.path().c_str(), &lock), kErrorAccessDenied);
    EXPECT_FALSE(lock.isHeld());
    ASSERT_EQ(lstat((dir / kLockFileName).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ReadFile(dir / "other"), "OTHER");
  }
}

}  // namespace
