// Which index entries zub's rebuild drops, written once for zub, the health check (fbdump
// --check), fbgen's statistics and the benchmark's floor reader. Inline and cheap: the rebuild
// and the floor ask it for every entry.
//
// The rebuild tests an entry whose name holds no '.': it reads the entry's record in its area's
// files.dat (files_dat.h says when a record can be read). It drops the entry when that record
// carries the NoFile flag 0x0002. An entry whose record cannot be read is kept, and so is every
// entry whose name holds a '.', whatever its record says.
#pragma once

#include <cstdint>
#include <optional>

#include "common/records.h"

// Whether the rebuild tests `entry`, that is, reads its record: its name holds no '.'.
inline bool RebuildTests(const IndexEntry& entry) {
  return !entry.nameHasDot();
}

// Whether a record whose flags word is `flags` marks its file as not there (NoFile, one bit).
inline bool HasNoFileFlag(uint16_t flags) {
  return (flags & kFlagNoFile) != 0;
}

// Whether the rebuild drops `entry`, given the flags word of its record as read, or none when
// the record cannot be read (then the entry is kept).
inline bool RebuildDrops(const IndexEntry& entry, std::optional<uint16_t> recordFlags) {
  return RebuildTests(entry) && recordFlags && HasNoFileFlag(*recordFlags);
}
