// The record of an index entry, as zub reads it: every field up to fileSize.
#include "zub/files_dat.h"

#include "common/base/files_dat.h"
#include "zub/area_table.h"
#include "zub/run_state.h"

ReturnCode ReadEntryRecord(const IndexEntry& entry, FileRecord* record, const std::string** path) {
  *path = FilesDatPathOf(entry.areaNumber());
  if (!*path) return kErrorPathNotFound;
  // The area's directory is walked once, and held: each record read opens the file in it. Only
  // a files.dat that area.dat's writers could read themselves is read: one they could not is
  // as one that does not open, and nothing of it reaches the log or the report.
  std::vector<RunTables::FilesDatPlace>& places = State.Tables.FilesDatPlaces;
  if (places.size() <= entry.areaNumber()) places.resize(size_t{entry.areaNumber()} + 1);
  RunTables::FilesDatPlace& at = places[entry.areaNumber()];
  if (!at.walked) {
    at.walked = true;
    at.rc = DosResolveReadableBy((*path)->c_str(), State.Tables.AreaWriters, &at.place);
  }
  if (at.rc != kNoError) return at.rc;
  return ReadFilesDatRecord(&at.place, entry.recordNumber(), kZubMinRecordLength, record);
}
