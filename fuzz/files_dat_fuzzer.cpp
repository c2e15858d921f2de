// ReadFilesDatRecord, as zub reads, on a fuzzed files.dat and record number. A record is had
// exactly when the file states a record length of at least 38 (the bytes zub uses) and holds the
// first min(length, 64) bytes of the record; then it holds the file's bytes at recordNumber x
// recordLength, zeros past the end of the file. A length below 38 gives the code for invalid data.
#include <algorithm>
#include <cstring>

#include "common/base/base_names.h"
#include "common/base/files_dat.h"
#include "common/base/records.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Sections in(data, size);
  const uint16_t recordNumber = in.Word();
  const std::string file = in.Bytes();
  fuzz::WorkDir dir;
  fuzz::Write(kFilesDat, file);

  FileRecord record;
  std::memset(record.bytes, 0xA5, sizeof record.bytes);
  const ReturnCode rc = ReadFilesDatRecord(kFilesDat, recordNumber, kZubMinRecordLength, &record);
  if (file.size() < FileRecord::kRecordLengthEnd) {
    FUZZ_CHECK(rc != kNoError);
    return 0;
  }
  const uint8_t recordLength = static_cast<uint8_t>(file[FileRecord::kRecordLengthOffset]);
  if (recordLength < kZubMinRecordLength) {
    FUZZ_CHECK(rc == kErrorInvalidData);
    return 0;
  }
  const uint64_t offset = static_cast<uint64_t>(recordNumber) * recordLength;
  const bool whole = offset + std::min<size_t>(recordLength, FileRecord::kSize) <= file.size();
  FUZZ_CHECK((rc == kNoError) == whole);
  if (rc != kNoError) return 0;

  const size_t available = std::min<uint64_t>(FileRecord::kSize, file.size() - offset);
  FUZZ_CHECK(std::memcmp(record.bytes, file.data() + offset, available) == 0);
  for (size_t i = available; i < FileRecord::kSize; ++i) FUZZ_CHECK(record.bytes[i] == 0);
  return 0;
}
