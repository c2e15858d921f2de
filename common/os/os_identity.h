// The user database as the service layer's other files use it (os_identity.cpp); not for the
// programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// The groups of the user `user` from the user database, his own group among them; none for a
// user without an entry, or when the database cannot be read.
std::vector<uint32_t> UserGroups(uid_t user);
