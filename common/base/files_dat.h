// Which records an area's files.dat gives. Record k starts at k x recordLength, where recordLength
// is byte 13 of record 0 (FilesDatRecordLength, records.h) and must be at least what the reader
// needs (kZubMinRecordLength, kGarnoMinRecordLength). A record can be read only when its bytes are
// whole in the file: those of its fields (the first FileRecord::kSize bytes, or the whole record
// when it is shorter) for a reader of its fields, every one of them for a program that copies
// records whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/places.h"

// Where the records of one files.dat lie. Inline and cheap: the readers ask it per record.
struct FilesDatLayout {
  unsigned recordLength = 0;  // a usable length (FilesDatRecordLength), never 0

  // Where record `record` starts.
  uint64_t Offset(uint64_t record) const { return record * recordLength; }
  // The bytes of a record that must be in the file for a reader of its fields: the
  // FileRecord::kSize bytes held of it, or all of them when the record is shorter. The last
  // record of a file may end after them and is still read.
  size_t FieldBytes() const { return std::min<size_t>(recordLength, FileRecord::kSize); }
  // Whether a record of which the file holds `available` bytes, from its start, can be read.
  bool Readable(uint64_t available) const { return available >= FieldBytes(); }
  // The records that a file of `size` bytes gives a reader of their fields.
  uint64_t ReadableRecords(uint64_t size) const {
    return size < FieldBytes() ? 0 : (size - FieldBytes()) / recordLength + 1;
  }
  // The records whose every byte is in a file of `size` bytes, for a program that copies
  // records whole (garno), and where the last of them ends: the bytes after it are no record.
  uint64_t WholeRecords(uint64_t size) const { return size / recordLength; }
  uint64_t WholeEnd(uint64_t size) const { return WholeRecords(size) * recordLength; }
};

// Reads record `recordNumber` of the files.dat at `path` into `record`, through the service
// layer: the first FileRecord::kSize bytes give the file's recordLength, which must be at least
// `minimum`; then the record at recordNumber x recordLength is read (record 0 from those first
// bytes when they hold it). Returns 0 when the record can be read (its first FieldBytes() bytes;
// the rest of `record` is zero); else the open's code, kErrorHandleEof for a file that ends
// before the length field, kErrorInvalidData for a recordLength below `minimum`, or the read's
// code (kErrorHandleEof when the file ends before the record's FieldBytes()). `record` may then
// hold anything.
ReturnCode ReadFilesDatRecord(const char* path, uint16_t recordNumber, unsigned minimum,
                              FileRecord* record);

// The same for the files.dat at `place`, found once for all the reads of one area: each read
// opens the file in the held directory, with no walk of its path.
ReturnCode ReadFilesDatRecord(HPlace* place, uint16_t recordNumber, unsigned minimum,
                              FileRecord* record);
