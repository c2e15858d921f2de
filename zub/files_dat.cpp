// Reading one record of an area's files.dat: the first 64 bytes give the file's recordLength,
// then the record itself is read at recordNumber x recordLength.
#include "zub/files_dat.h"

#include <algorithm>
#include <cstring>

ReturnCode ReadFileRecord(const char* path, uint16_t recordNumber, FileRecord* record) {
  HFile file;
  if (ReturnCode rc = DosOpen(path, OpenMode::kReadExisting, &file)) return rc;
  size_t got = 0;
  ReturnCode rc = DosRead(&file, record->bytes, FileRecord::kSize, &got);
  const RecordLength stated = FilesDatRecordLength(record->bytes, got, kZubMinRecordLength);
  if (rc == kNoError && stated.status == RecordLength::kNotStated) rc = kErrorHandleEof;
  if (rc == kNoError && stated.status == RecordLength::kTooShort) rc = kErrorInvalidData;
  const uint32_t recordLength = stated.value;
  // A record is had when its own length (at most the 64 bytes held) could be read; what a short
  // record leaves of the buffer is cleared.
  const size_t need = std::min<size_t>(recordLength, FileRecord::kSize);
  if (rc == kNoError && (recordNumber != 0 || got < need)) {
    DosSetFilePtr(&file, static_cast<uint64_t>(recordNumber) * recordLength);
    rc = DosRead(&file, record->bytes, FileRecord::kSize, &got);
    if (rc == kNoError && got < need) rc = kErrorHandleEof;
  }
  if (rc == kNoError) std::memset(record->bytes + got, 0, FileRecord::kSize - got);
  return rc;
}
