// LoadAreaTable: area.dat into the AreaTable, 1056 bytes held per area at the stride that
// record 0 states, and the files.dat path of every area worked out once; and the table's
// answers to the other phases.
#include "zub/area_table.h"

#include <algorithm>
#include <utility>

#include "zub/run_log.h"
#include "zub/run_state.h"

namespace {
constexpr uint64_t kMaxAreas = 65536;  // area numbers are 16 bits: records beyond are never used
}  // namespace

void LoadAreaTable() {
  HFile file;
  ReturnCode rc = DosOpen(kAreaDat, OpenMode::kReadExisting, &file);
  if (rc != kNoError) {
    FailOwnFile(kAreaDat, rc);
    return;
  }
  FileStatus status;
  uint8_t first[AreaRecord::kRecordLengthEnd] = {};
  size_t got = 0;
  rc = DosQueryFileInfo(&file, &status);
  if (rc == kNoError) rc = DosRead(&file, first, sizeof first, &got);
  const RecordLength stated = AreaDatRecordLength(first, got);
  if (rc == kNoError && stated.status == RecordLength::kNotStated) rc = kErrorHandleEof;
  if (rc == kNoError && stated.status == RecordLength::kTooShort) rc = kErrorInvalidParameter;
  const unsigned recordLength = stated.value;
  uint64_t count = rc == kNoError ? std::min<uint64_t>(status.cbFile / recordLength, kMaxAreas) : 0;
  MemBlock table;
  if (count > 0) rc = DosAllocMem(&table, count * AreaRecord::kSize);
  if (rc != kNoError) {
    FailOwnFile(kAreaDat, rc);
    return;
  }
  State.Tables.AreaTable = table.as<uint8_t>();
  State.Tables.AreaMemory = std::move(table);
  State.Tables.AreaCount = static_cast<uint32_t>(count);
  // Each record is read from its own offset; the bytes held beyond the end of the file stay 0.
  for (uint32_t k = 0; k < State.Tables.AreaCount && rc == kNoError; ++k) {
    DosSetFilePtr(&file, static_cast<uint64_t>(k) * recordLength);
    rc = DosRead(&file, State.Tables.AreaTable + static_cast<size_t>(k) * AreaRecord::kSize,
                 AreaRecord::kSize, &got);
  }
  // A table read in part would send the entries of the areas never read to the wrong files.dat:
  // an area.dat that cannot be read whole counts as missing.
  if (rc != kNoError) {
    FailOwnFile(kAreaDat, rc);
    State.Tables.AreaMemory = MemBlock{};
    State.Tables.AreaTable = nullptr;
    State.Tables.AreaCount = 0;
    return;
  }
  // A file shorter than one record holds no area, and the bytes of a last record cut short are
  // not used: the run goes on with the whole records, and says what it left out.
  const uint64_t wholeRecords = status.cbFile / recordLength;
  const char* fault = wholeRecords == 0 ? "kuerzer als ein Satz"
                      : status.cbFile % recordLength != 0 && wholeRecords < kMaxAreas
                          ? "letzter Satz unvollstaendig"
                          : nullptr;
  if (fault) {
    State.ExitCode = kExitOwnFileFailed;
    CountFailedFile(kAreaDat);
    WriteLogFormat(kLogError, "Error File   : %s %s (Satzlaenge %u, %llu Bytes)", kAreaDat, fault,
                   recordLength, static_cast<unsigned long long>(status.cbFile));
  }
  // Its writers chose the paths: what they could not read themselves is not read for them.
  if (DosQueryWriters(kAreaDat, &State.Tables.AreaWriters) != kNoError)
    State.Tables.AreaWriters.everyone = true;
  State.Tables.FilesDatPaths.reserve(State.Tables.AreaCount);
  for (uint32_t k = 0; k < State.Tables.AreaCount; ++k)
    State.Tables.FilesDatPaths.push_back(FilesDatPath(*AreaAt(static_cast<uint16_t>(k))));
}

AreaTableView AreaTable() {
  return AreaTableView{State.Tables.AreaTable, State.Tables.AreaCount};
}

std::optional<AreaRecord> AreaAt(uint16_t areaNumber) {
  return AreaTable().At(areaNumber);
}

const std::string* FilesDatPathOf(uint16_t areaNumber) {
  const std::vector<std::optional<std::string>>& paths = State.Tables.FilesDatPaths;
  if (areaNumber >= paths.size() || !paths[areaNumber]) return nullptr;
  return &*paths[areaNumber];
}
