// Reading one record of an area's files.dat: one open and its lock, one read of the first bytes
// for the record length (which refuses what is not a regular file), one positioned read of the
// record unless those bytes hold it, and the close.
#include "common/base/files_dat.h"

#include <cstring>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"

ReturnCode ReadFilesDatRecord(const char* path, uint16_t recordNumber, unsigned minimum,
                              FileRecord* record) {
  HPlace place;
  if (ReturnCode rc = DosResolve(path, &place)) return rc;
  return ReadFilesDatRecord(&place, recordNumber, minimum, record);
}

ReturnCode ReadFilesDatRecord(HPlace* place, uint16_t recordNumber, unsigned minimum,
                              FileRecord* record) {
  HFile file;
  if (ReturnCode rc = DosOpenAt(place, OpenMode::kReadRecords, &file)) return rc;
  size_t got = 0;
  ReturnCode rc = DosRead(&file, record->bytes, FileRecord::kSize, &got);
  const RecordLength stated = FilesDatRecordLength(record->bytes, got, minimum);
  if (rc == kNoError && stated.status == RecordLength::kNotStated) rc = kErrorHandleEof;
  if (rc == kNoError && stated.status == RecordLength::kTooShort) rc = kErrorInvalidData;
  const FilesDatLayout layout{stated.value};
  if (rc == kNoError && (recordNumber != 0 || !layout.Readable(got))) {
    DosSetFilePtr(&file, layout.Offset(recordNumber));
    rc = DosRead(&file, record->bytes, FileRecord::kSize, &got);
    if (rc == kNoError && !layout.Readable(got)) rc = kErrorHandleEof;
  }
  if (rc == kNoError) std::memset(record->bytes + got, 0, FileRecord::kSize - got);
  DosClose(&file);
  return rc;
}
