// Which index entries zub's rebuild drops, in one place. Inline and cheap: it is asked for every
// entry of an index.
//
// The rebuild tests an entry whose name holds no '.': it reads the entry's record in its area's
// files.dat (files_dat.h says when a record can be read). It drops the entry when that record is
// the entry's own, its name equal to the entry's name apart from the case of ASCII letters, and
// carries the NoFile flag 0x0002. A record that names another file says nothing of the entry (a
// bit flipped in an area's path leads to another area's files.dat): the entry is kept, and zub
// logs it. An entry whose record cannot be read is kept, and so is every entry whose name holds a
// '.', whatever its record says.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/os/ascii.h"
#include "common/base/records.h"

// Whether the rebuild tests `entry`, that is, reads its record: its name holds no '.'.
inline bool RebuildTests(const IndexEntry& entry) {
  return !entry.nameHasDot();
}

// Whether a record whose flags word is `flags` marks its file as not there (NoFile, one bit).
inline bool HasNoFileFlag(uint16_t flags) {
  return (flags & kFlagNoFile) != 0;
}

// Whether a record whose name field (FileRecord::fileName, up to its zero byte) is `recordName`
// is `entry`'s own: the names are equal apart from the case of ASCII letters.
inline bool RecordIsEntrys(const IndexEntry& entry, std::string_view recordName) {
  return EqualIgnoringAsciiCase(entry.name(), recordName);
}

// What the rebuild reads of an entry's record: its name field and its flags word.
struct RecordSeen {
  std::string_view name;
  uint16_t flags = 0;
};

// Whether the rebuild drops `entry`, given its record as read, or none when the record cannot be
// read (then the entry is kept).
inline bool RebuildDrops(const IndexEntry& entry, std::optional<RecordSeen> record) {
  return RebuildTests(entry) && record && RecordIsEntrys(entry, record->name) &&
         HasNoFileFlag(record->flags);
}
