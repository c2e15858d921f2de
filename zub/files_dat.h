// The record of an index entry, read from its area's files.dat (files_dat.cpp).
#pragma once

#include <string>

#include "common/base/records.h"
#include "common/os/codes.h"

// Reads the record of `entry` (record recordNumber of its area's files.dat) into `record`, by
// the rules of common/files_dat.h for a reader of every field up to fileSize
// (kZubMinRecordLength): 0 when the record was read whole; else kErrorPathNotFound when the area
// leads to no files.dat, kErrorAccessDenied for one that those who may write area.dat could not
// read themselves (it is not opened), or ReadFilesDatRecord's code, and `record` may then hold
// anything.
// `path` receives the files.dat path, none when the area has none.
ReturnCode ReadEntryRecord(const IndexEntry& entry, FileRecord* record, const std::string** path);
