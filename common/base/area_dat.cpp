// area.dat, one record at a time (area_dat.h).
#include "common/base/area_dat.h"

#include <algorithm>
#include <cstring>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"

// Checks the file and derives its shape from the stated record length and the size, then walks the
// records by offset. The shape goes to the caller first, so a refusal there ends the load before
// any area is delivered. A read that fails midway leaves the caller with the areas already handed
// over.
ReturnCode LoadAreaDat(const char* path,
                       const std::function<ReturnCode(const AreaDatShape&)>& shaped,
                       const std::function<void(uint32_t, const AreaRecord&)>& area) {
  HFile file;
  if (ReturnCode rc = DosOpen(path, OpenMode::kReadExisting, &file)) return rc;
  FileStatus status;
  if (ReturnCode rc = DosQueryFileInfo(&file, &status)) return rc;
  bool holes = false;
  if (ReturnCode rc = DosQueryHoles(&file, status.cbFile, &holes)) return rc;
  if (holes) return kErrorInvalidData;
  uint8_t held[AreaRecord::kSize] = {};
  size_t got = 0;
  if (ReturnCode rc = DosRead(&file, held, AreaRecord::kRecordLengthEnd, &got)) return rc;
  const RecordLength stated = AreaDatRecordLength(held, got);
  if (stated.status == RecordLength::kNotStated) return kErrorHandleEof;
  if (stated.status == RecordLength::kTooShort) return kErrorInvalidParameter;
  AreaDatShape shape;
  shape.recordLength = stated.value;
  shape.size = status.cbFile;
  const uint64_t whole = status.cbFile / stated.value;
  // Capped before the cast, so a huge 64-bit quotient cannot wrap in 32 bits.
  shape.count = static_cast<uint32_t>(std::min<uint64_t>(whole, kMaxAreas));
  // With a length of 500, 1250 bytes give count 2 and kCutRecord, and 499 bytes give kNoRecord.
  shape.rest = whole == 0                                               ? AreaDatShape::kNoRecord
               : status.cbFile % stated.value != 0 && whole < kMaxAreas ? AreaDatShape::kCutRecord
                                                                        : AreaDatShape::kNone;
  if (ReturnCode rc = shaped(shape)) return rc;
  // Each record is read from its own offset, record 0 again like every other.
  for (uint32_t k = 0; k < shape.count; ++k) {
    DosSetFilePtr(&file, static_cast<uint64_t>(k) * stated.value);
    if (ReturnCode rc = DosRead(&file, held, sizeof held, &got)) return rc;
    // The buffer is reused, so after a short read the previous record's bytes would otherwise show
    // through.
    std::memset(held + got, 0, sizeof held - got);
    area(k, AreaRecord{held});
  }
  return kNoError;
}
