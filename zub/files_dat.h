// Reading one record of an area's files.dat (files_dat.cpp).
#pragma once

#include <cstdint>

#include "common/os.h"
#include "common/records.h"

// Reads record `recordNumber` of the files.dat at `path` into `record`: the first 64 bytes give
// the file's recordLength, then the record at recordNumber x recordLength is read. Returns 0
// when the record was read whole (its first min(recordLength, 64) bytes; the rest of the buffer
// is zero); else the open's code, kErrorInvalidData for a recordLength below
// kZubMinRecordLength, or the read's code (kErrorHandleEof when the file ends before the record
// does). `record` may then hold anything.
ReturnCode ReadFileRecord(const char* path, uint16_t recordNumber, FileRecord* record);
