// The record of an index entry, as zub reads it: every field up to fileSize.
#include "zub/files_dat.h"

#include "common/files_dat.h"
#include "zub/area_table.h"

ReturnCode ReadEntryRecord(const IndexEntry& entry, FileRecord* record, const std::string** path) {
  *path = FilesDatPathOf(entry.areaNumber());
  if (!*path) return kErrorPathNotFound;
  return ReadFilesDatRecord((*path)->c_str(), entry.recordNumber(), kZubMinRecordLength, record);
}
