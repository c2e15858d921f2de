// Reading one record of an area's files.dat (files_dat.cpp).
#pragma once

#include <cstdint>

#include "common/os.h"
#include "common/records.h"

// Reads record `recordNumber` of the files.dat at `path` into `record` by the rules of
// common/files_dat.h (ReadFilesDatRecord), for a reader of every field up to fileSize: 0 when
// the record was read whole (its first min(recordLength, 64) bytes; the rest of the buffer is
// zero); else the open's code, kErrorHandleEof for a file that ends before the length field or
// the record, kErrorInvalidData for a recordLength below kZubMinRecordLength, or the read's
// code. `record` may then hold anything.
ReturnCode ReadFileRecord(const char* path, uint16_t recordNumber, FileRecord* record);
