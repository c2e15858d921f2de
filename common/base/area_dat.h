// The one reader of area.dat: record 0 states the record length, which is the stride of every
// record, and each area is held as the AreaRecord::kSize bytes at its record's offset. The file
// is read one record at a time, never held whole: a sparse area.dat of any size costs one record.
#pragma once

#include <cstdint>
#include <functional>

#include "common/base/records.h"
#include "common/os/codes.h"

// Area numbers have 16 bits: the records from number 65536 on are never held.
inline constexpr uint32_t kMaxAreas = 65536;

// What area.dat states of itself, known before its first area is read.
struct AreaDatShape {
  unsigned recordLength = 0;  // the stride that record 0 states, at least kAreaDatMinRecordLength
  uint64_t size = 0;          // the file's bytes
  uint32_t count = 0;         // the areas held: the whole records, at most kMaxAreas
  // The bytes that hold no area, below the records of number kMaxAreas and on: none, the whole
  // file (shorter than one record), or a last record cut short.
  enum Rest { kNone, kNoRecord, kCutRecord } rest = kNone;
};

// Reads the area.dat at `path`. `shaped` is called once with its shape, before any area (a code
// other than 0 ends the reading with that code); then `area` with each area's number and its
// record, in the order of their numbers (the record's bytes, zero where the file ends before
// them, live only during the call). Returns 0 once every area was handed over; else the open's
// or a read's code, kErrorHandleEof for a file that ends before record 0's length field,
// kErrorInvalidParameter for a length below kAreaDatMinRecordLength, or kErrorInvalidData for a
// file with holes (bytes that nobody wrote, DosQueryHoles): a table that holds them is no table.
ReturnCode LoadAreaDat(const char* path,
                       const std::function<ReturnCode(const AreaDatShape&)>& shaped,
                       const std::function<void(uint32_t, const AreaRecord&)>& area);
