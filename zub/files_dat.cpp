// The record of an index entry, as zub reads it: every field up to fileSize.
#include "zub/files_dat.h"

#include "common/base/files_dat.h"
#include "common/os/codes.h"
#include "common/os/places.h"
#include "zub/area_table.h"
#include "zub/run_state.h"

ReturnCode ReadEntryRecord(const IndexEntry& entry, FileRecord* record, const std::string** path) {
  *path = FilesDatPathOf(entry.areaNumber());
  if (!*path) return kErrorPathNotFound;
  // The area's directory is walked once, and held: each record read opens the file in it. Only
  // a files.dat that area.dat's writers could read themselves is read: one they could not is
  // as one that does not open, and nothing of it reaches the log or the report.
  ReturnCode rc = kNoError;
  for (int attempt = 0; attempt < 2; ++attempt) {
    HPlace* place = nullptr;
    rc = FilesDatPlaceOf(entry.areaNumber(), &place);
    if (rc == kNoError)
      rc = ReadFilesDatRecord(place, entry.recordNumber(), kZubMinRecordLength, record);
    if (rc != kErrorTooManyOpenFiles) return rc;
    ReleaseHeldPlaces();  // the open ran out of descriptors: once more with none held
  }
  FailOutOfDescriptors(**path);
  return rc;
}
