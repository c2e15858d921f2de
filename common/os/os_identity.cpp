// Identity: a run of root's in a directory that another user owns becomes that user, keeping no
// capability but the one for leases; and the user database's entries and groups.
#include "common/os/os_identity.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/os/codes.h"
#include "common/os/identity.h"
#include "common/os/os_drives.h"
#include "common/os/os_internal.h"
#include "common/os/os_syscalls.h"
#include "common/os/os_walk.h"
#include "common/os/places.h"

namespace {

// A user's entry in the user database: what a change of identity takes from it.
struct UserEntry {
  bool found = false;
  std::string name;
  gid_t group = 0;
  std::string home;
};

// Reads the entry of `user`. Returns 0 (with `found` false for a user without one), or the errno
// of a database that could not be read.
int ReadEntry(uid_t user, UserEntry* entry) {
  std::vector<char> buffer(4096);
  for (;;) {
    struct passwd record, *found = nullptr;
    const int err = Sys.getpwuid_r(user, &record, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // No entry is no error, whatever the sources say of it.
    if (!found)
      return err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM ? 0 : err;
    entry->found = true;
    entry->name = record.pw_name;
    entry->group = record.pw_gid;
    entry->home = record.pw_dir ? record.pw_dir : "";
    return 0;
  }
}

// The groups of the user of `entry`, his own group first.
std::vector<gid_t> GroupsOf(const UserEntry& entry) {
  std::vector<gid_t> groups(32);
  for (int attempt = 0; attempt < 8; ++attempt) {
    int count = static_cast<int>(groups.size());
    if (Sys.getgrouplist(entry.name.c_str(), entry.group, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    groups.resize(
        static_cast<size_t>(count > static_cast<int>(groups.size()) ? count : 2 * groups.size()));
  }
  return {entry.group};
}

// Keeps of the capabilities only CAP_LEASE, where the process has it, in its permitted and
// effective sets; none is inherited. Returns 0, or the errno of the failure.
int KeepOnlyLease() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (Sys.capget(&header, data) != 0) return errno;
  const unsigned word = CAP_LEASE / 32;
  const uint32_t bit = 1u << (CAP_LEASE % 32);
  const bool had = (data[word].permitted & bit) != 0;
  for (__user_cap_data_struct& set : data) set = {};
  if (had) data[word].permitted = data[word].effective = bit;
  header = {_LINUX_CAPABILITY_VERSION_3, 0};
  return Sys.capset(&header, data) != 0 ? errno : 0;
}

// Becomes `user` with the group `group` and the supplementary `groups`, keeping CAP_LEASE alone.
// Returns 0, or the errno of the step that failed.
int Become(uid_t user, gid_t group, const std::vector<gid_t>& groups) {
  // Kept across the change of user ids, then cut down to the one capability.
  if (Sys.prctl(PR_SET_KEEPCAPS, 1) != 0) return errno;
  if (Sys.setgroups(groups.size(), groups.data()) != 0) return errno;
  if (Sys.setresgid(group, group, group) != 0) return errno;
  if (Sys.setresuid(user, user, user) != 0) return errno;
  if (int err = KeepOnlyLease()) return err;
  if (Sys.prctl(PR_SET_KEEPCAPS, 0) != 0) return errno;
  // What the kernel says now, not what was asked: nothing of root's is left.
  return Sys.geteuid() == user ? 0 : EPERM;
}

}  // namespace

std::vector<uint32_t> UserGroups(uid_t user) {
  UserEntry entry;
  if (ReadEntry(user, &entry) != 0 || !entry.found) return {};
  const std::vector<gid_t> groups = GroupsOf(entry);
  return std::vector<uint32_t>(groups.begin(), groups.end());
}

ReturnCode DosActAsOwnerOf(const char* path, bool* found) {
  *found = false;
  if (Sys.geteuid() != 0) {
    *found = true;
    return kNoError;
  }
  uid_t owner = 0;
  gid_t group = 0;
  {
    HPlace place;
    if (ReturnCode rc = DosResolve(path, &place)) return rc;
    // The walk asked the directory's status on its descriptor.
    const std::vector<Passage>& way = place.held()->way();
    if (way.empty()) return kErrorAccessDenied;
    owner = way.back().owner;
    group = way.back().group;
  }  // the directory, held as root, is let go before the change
  *found = true;
  if (owner == 0) return kNoError;
  UserEntry entry;
  if (int err = ReadEntry(owner, &entry)) return ErrnoToCode(err);
  const std::vector<gid_t> groups = entry.found ? GroupsOf(entry) : std::vector<gid_t>{};
  if (int err = Become(owner, entry.found ? entry.group : group, groups)) return ErrnoToCode(err);
  // His own places, as his own run finds them.
  if (entry.found && !entry.home.empty() && entry.home[0] == '/')
    setenv("HOME", entry.home.c_str(), 1);
  ForgetListings();
  ForgetDrives();
  return kNoError;
}

bool DosMayGiveToGroup(uint32_t group) {
  if (::geteuid() == 0 || ::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}
