// Who may write a file, and who may read it.
#pragma once

#include <cstdint>
#include <vector>

#include "common/os/codes.h"
#include "common/os/places.h"

// Those who may change a file or put another in its place: the owner of the file and the owner
// of its directory (each with his groups, from the user database; none for a user without an
// entry), the groups whose members may (the file's when it is group-writable, the directory's
// when that is group-writable and not sticky), and whether everybody may (the file or a
// directory without the sticky bit is world-writable).
struct FileWriters {
  struct User {
    uint32_t id = 0;
    std::vector<uint32_t> groups;
  };
  std::vector<User> users;
  std::vector<uint32_t> groups;
  bool everyone = false;
};

// The writers of the file `path` names (a trusted link followed, as an open follows it; the
// writers of the directory that holds the link count too). Returns 0, or the failure code.
ReturnCode DosQueryWriters(const char* path, FileWriters* writers);

// The place of the file `path` names (DosResolve, then a trusted link at its end followed to
// its target), when every one of `writers` could read it himself: search every directory that
// the walk passed, from its start on, and read the file. A member of a group counts with that
// group alone, and root may read anything. Returns 0 with `place` the file's own place (no link),
// kErrorAccessDenied when one of them could not, or the failure code of the walk or of the
// status, with `place` unset.
ReturnCode DosResolveReadableBy(const char* path, const FileWriters& writers, HPlace* place);
