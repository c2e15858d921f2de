// A run of root's in another user's directory, as that user.
#pragma once

#include "common/os/codes.h"

// Makes a process that runs as root act as the owner of the directory that holds the place of
// `path` (DosResolve), when another user owns that directory, before it opens anything there:
// the owner's groups (from the user database; none for a user without an entry), then his
// group (the entry's; without one, the directory's), then his user id, real, effective and
// saved alike, so that nothing of root's can come back. Of root's capabilities it keeps at most
// CAP_LEASE (for leases on files that others own), none that bypasses file permissions. HOME
// becomes the owner's home from his entry, so that his own places (the semaphore registry, the
// drive map) are found as his own run finds them; what the walk and the drive map learnt as root
// is forgotten. A process that is not root, or a directory that root owns, changes nothing.
// Returns 0 when the process goes on as the owner or as itself; otherwise the failure code, with
// `*found` telling whether the directory was found (a failure after that is one of the change
// itself, and leaves the process in no state to go on: it must end).
ReturnCode DosActAsOwnerOf(const char* path, bool* found);

// Whether the process may give a file it owns to `group`: its effective group or one of its
// supplementary groups (root may give any).
bool DosMayGiveToGroup(uint32_t group);
