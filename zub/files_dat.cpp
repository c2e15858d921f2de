// Reading one record of an area's files.dat, as zub needs it: every field up to fileSize.
#include "zub/files_dat.h"

#include "common/files_dat.h"

ReturnCode ReadFileRecord(const char* path, uint16_t recordNumber, FileRecord* record) {
  return ReadFilesDatRecord(path, recordNumber, kZubMinRecordLength, record);
}
