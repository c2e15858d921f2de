// Who may write a file (its owner, its directory's owner, the groups and everybody that its bits
// and its directory's let change or replace it), and whether all of them could read another file
// themselves, the directories on the way included. Only as root, which alone can give files to
// other users.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/os/os.h"
#include "tests/support/fixture.h"

namespace {

constexpr uid_t kOwner = 54321;
constexpr gid_t kGroup = 54320;  // a group the owner is not in (he has no entry)

struct Mode {
  uid_t user;
  gid_t group;
  mode_t mode;
};

void Set(const std::string& path, const Mode& mode) {
  ASSERT_EQ(chown(path.c_str(), mode.user, mode.group), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode.mode), 0) << path;
}

TEST(Readers, WhoMayWriteAFileReadsOnlyWhatAllOfThemCould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct Case {
    const char* what;
    Mode board, written, holder, target;
    ReturnCode rc;
  } cases[] = {
      {"the owner alone writes, and reads his private file",
       {0, 0, 0755},
       {kOwner, kOwner, 0644},
       {kOwner, kOwner, 0700},
       {kOwner, kOwner, 0600},
       0},
      {"his group may write it, and may read the file",
       {0, 0, 0755},
       {kOwner, kGroup, 0664},
       {kOwner, kGroup, 0750},
       {kOwner, kGroup, 0640},
       0},
      {"his group may write it, not read the file",
       {0, 0, 0755},
       {kOwner, kGroup, 0664},
       {kOwner, kGroup, 0750},
       {kOwner, kGroup, 0600},
       5},
      {"his group may write it, not pass the directory",
       {0, 0, 0755},
       {kOwner, kGroup, 0664},
       {kOwner, kGroup, 0700},
       {kOwner, kGroup, 0644},
       5},
      {"the board's group may replace it, not read the file",
       {0, kGroup, 02775},
       {kOwner, kOwner, 0644},
       {kOwner, kOwner, 0755},
       {kOwner, kOwner, 0600},
       5},
      {"in a sticky board nobody else may replace it",
       {0, kGroup, 01777},
       {kOwner, kOwner, 0644},
       {kOwner, kOwner, 0700},
       {kOwner, kOwner, 0600},
       0},
      {"everybody may write it, and read the file",
       {0, 0, 0755},
       {kOwner, kOwner, 0666},
       {kOwner, kOwner, 0755},
       {kOwner, kOwner, 0644},
       0},
      {"everybody may write it, not read the file",
       {0, 0, 0755},
       {kOwner, kOwner, 0666},
       {kOwner, kGroup, 0755},
       {kOwner, kGroup, 0640},
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const std::string board = dir / "board", written = board + "/area.dat";
    const std::string holder = dir / "base", target = holder + "/files.dat";
    MakeDir(board);
    MakeDir(holder);
    WriteFile(written, "");
    WriteFile(target, "");
    Set(board, c.board);
    Set(written, c.written);
    Set(holder, c.holder);
    Set(target, c.target);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    FileWriters writers;
    ASSERT_EQ(DosQueryWriters(written.c_str(), &writers), kNoError);
    HPlace place;
    EXPECT_EQ(DosResolveReadableBy(target.c_str(), writers, &place), c.rc);
    EXPECT_EQ(place.isResolved(), c.rc == kNoError);
  }
}

}  // namespace
