// Which index entries zub's rebuild drops, and how its scan resolves equal names and fills
// request.idx, in one place. Inline and cheap: it is asked for every entry of an index.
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
#include <string>
#include <string_view>

#include "common/base/records.h"
#include "common/os/ascii.h"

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

// The files.bbs list that a dropped entry's log line names: the area's files.bbs path, or
// "files.bbs" in its download directory when it names none.
inline std::string FilesBbsList(const AreaRecord& area) {
  const std::string_view list = area.filesBbsPath();
  return list.empty() ? std::string(area.downloadPath()) + "files.bbs" : std::string(list);
}

// Whether a duplicate pair carries its first entry into the second slot: its record's date is
// strictly the later one. An equal date keeps the second, so of several entries with the latest
// date the last one wins; a side whose record cannot be read counts with date 0.
inline bool PairCarriesFirst(DosDate first, DosDate second) {
  return first > second;
}

// The scan over the `n` kept entries at `entries`, in order: a pair of neighbours (j, j + 1) with
// equal names is resolved by `resolve(j, startsGroup)` (startsGroup: the pair before it had other
// names), which may carry entry j into slot j + 1 (PairCarriesFirst); a pair with different names
// writes slot j by `write(j)`. After the pairs the last slot is written too, so request.idx gets
// one entry for every run of equal names, its newest, in index order.
template <typename Resolve, typename Write>
void ScanKeptEntries(const IndexEntry* entries, uint32_t n, Resolve&& resolve, Write&& write) {
  bool inGroup = false;  // whether the pair before this one had equal names
  for (uint32_t j = 0; j + 1 < n; ++j) {
    if (!entries[j].sameName(entries[j + 1])) {
      write(j);
      inGroup = false;
      continue;
    }
    resolve(j, !inGroup);
    inGroup = true;
  }
  if (n > 0) write(n - 1);
}
