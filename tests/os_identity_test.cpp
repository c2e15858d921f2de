// A process of root's that becomes the owner of a directory, and who may write a file (its
// owner, its directory's owner, the groups and everybody that its bits and its directory's let
// change or replace it), and whether all of them could read another file themselves, the
// directories on the way included. Only as root, which alone can give files to other users.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/os/os.h"
#include "tests/support/child_process.h"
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

// What a child found wrong after DosActAsOwnerOf, one bit each.
enum Wrong : int {
  kFailed = 1,
  kIds = 2,
  kGroups = 4,
  kCapabilities = 8,
  kReadRootsFile = 16,
  kHome = 32,
};

// In a child: takes the identity of the owner of `dir` and tells what is not as it should be for
// `owner` (root: nothing changes), whose group and groups are his entry's in the user database,
// or `group` and none without one.
int BecomeAndLook(const std::string& dir, uid_t owner, gid_t group, const std::string& rootsFile) {
  setenv("HOME", "/nonexistent-home", 1);
  std::string home = "/nonexistent-home";
  std::vector<gid_t> groups;
  if (const struct passwd* entry = owner != 0 ? getpwuid(owner) : nullptr) {
    group = entry->pw_gid;
    home = entry->pw_dir;
    int count = 64;
    groups.resize(64);
    if (getgrouplist(entry->pw_name, group, groups.data(), &count) < 0) return kFailed;
    groups.resize(static_cast<size_t>(count));
  }
  bool found = false;
  if (DosActAsOwnerOf((dir + "/area.dat").c_str(), &found) != kNoError || !found) return kFailed;
  int wrong = 0;
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || ruid != owner || euid != owner || suid != owner)
    wrong |= kIds;
  if (getresgid(&rgid, &egid, &sgid) != 0 || rgid != group || egid != group || sgid != group)
    wrong |= kIds;
  std::vector<gid_t> now(256);
  const int count = getgroups(static_cast<int>(now.size()), now.data());
  now.resize(count < 0 ? 0 : static_cast<size_t>(count));
  std::sort(now.begin(), now.end());
  std::sort(groups.begin(), groups.end());
  if (owner != 0 && now != groups) wrong |= kGroups;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return wrong | kCapabilities;
  const uint32_t lease = 1u << CAP_LEASE;  // CAP_LEASE is below 32
  if (owner != 0 && (data[0].effective != lease || data[0].permitted != lease ||
                     data[0].inheritable != 0 || data[1].effective || data[1].permitted))
    wrong |= kCapabilities;
  HFile file;
  const ReturnCode read = DosOpen(rootsFile.c_str(), OpenMode::kReadExisting, &file);
  if ((read == kNoError) != (owner == 0)) wrong |= kReadRootsFile;
  // His home from his entry; without one, the home as it was.
  if (owner != 0 && std::string(getenv("HOME")) != home) wrong |= kHome;
  return wrong;
}

// A user without an entry (his own uid, the directory's group, no other groups), one with an
// entry where the system has one (daemon, uid 1: his group, groups and home), and root, who
// stays root.
TEST(Identity, RootBecomesTheDirectorysOwnerKeepingOnlyTheLeaseCapability) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  for (const uid_t owner : {kOwner, uid_t{1}, uid_t{0}}) {
    SCOPED_TRACE(owner);
    if (owner == 1 && !getpwuid(1)) continue;
    const TempDir dir;
    const std::string rootsFile = dir / "roots";
    WriteFile(rootsFile, "ROOT'S OWN");
    ASSERT_EQ(chmod(rootsFile.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const gid_t group = owner == 0 ? 0 : kGroup;
    ASSERT_EQ(chown(dir.path().c_str(), owner, group), 0);
    EXPECT_EQ(RunInChild([&] { return BecomeAndLook(dir.path(), owner, group, rootsFile); }), 0);
  }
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
