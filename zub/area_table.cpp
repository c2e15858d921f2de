// LoadAreaTable: area.dat into the AreaTable, 1056 bytes held per area at the stride that
// record 0 states, and the files.dat path of every area worked out once; the table's answers to
// the other phases; and the place of each area's files.dat, its directory held while the run's
// held directories stay within the descriptor budget.
#include "zub/area_table.h"

#include <utility>

#include "common/base/area_dat.h"
#include "common/os/codes.h"
#include "common/os/places.h"
#include "common/os/system.h"
#include "common/os/writers.h"
#include "common/support/format.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

void LoadAreaTable() {
  MemBlock table;
  AreaDatShape shape;
  ReturnCode rc = LoadAreaDat(
      kAreaDat,
      [&](const AreaDatShape& stated) {
        shape = stated;
        return shape.count > 0 ? DosAllocMem(&table, size_t{shape.count} * AreaRecord::kSize)
                               : kNoError;
      },
      [&](uint32_t k, const AreaRecord& area) {
        std::copy_n(area.bytes, AreaRecord::kSize,
                    table.as<uint8_t>() + size_t{k} * AreaRecord::kSize);
      });
  // A table read in part would send the entries of the areas never read to the wrong files.dat:
  // an area.dat that cannot be read whole counts as missing.
  if (rc != kNoError) {
    FailOwnFile(kAreaDat, rc);
    return;
  }
  State.Tables.AreaTable = table.as<uint8_t>();
  State.Tables.AreaMemory = std::move(table);
  State.Tables.AreaCount = shape.count;
  // A file shorter than one record holds no area, and the bytes of a last record cut short are
  // not used: the run goes on with the whole records, and says what it left out.
  const char* fault = shape.rest == AreaDatShape::kNoRecord    ? "kuerzer als ein Satz"
                      : shape.rest == AreaDatShape::kCutRecord ? "letzter Satz unvollstaendig"
                                                               : nullptr;
  if (fault) {
    State.ExitCode = kExitOwnFileFailed;
    CountFailedFile(kAreaDat);
    WriteLogFormat(kLogError, "Error File   : %s %s (Satzlaenge %u, %llu Bytes)", kAreaDat, fault,
                   shape.recordLength, static_cast<unsigned long long>(shape.size));
  }
  // Its writers chose the paths: what they could not read themselves is not read for them.
  if (DosQueryWriters(kAreaDat, &State.Tables.AreaWriters) != kNoError)
    State.Tables.AreaWriters.everyone = true;
  State.Tables.FilesDatPaths.reserve(State.Tables.AreaCount);
  for (uint32_t k = 0; k < State.Tables.AreaCount; ++k)
    State.Tables.FilesDatPaths.push_back(FilesDatPath(*AreaAt(static_cast<uint16_t>(k))));
}

namespace {

// Gives up the place held longest, so that the held directories stay within the budget.
void GiveUpOldestPlace() {
  RunTables& tables = State.Tables;
  const uint16_t oldest = tables.HeldPlaces.front();
  tables.HeldPlaces.pop_front();
  tables.FilesDatPlaces[oldest].place = HPlace{};
}

// Walks the path of area `areaNumber`'s files.dat into `at`: anew after its place was given up,
// when it must reach the same directory again.
void WalkPlace(uint16_t areaNumber, RunTables::FilesDatPlace* at) {
  const bool again = at->directory != FileIdentity{};
  at->walked = true;
  at->rc = DosResolveReadableBy(FilesDatPathOf(areaNumber)->c_str(), State.Tables.AreaWriters,
                                &at->place);
  if (at->rc != kNoError) return;
  // Another directory at the same path (the area's renamed or replaced meanwhile) is not the
  // area's: its files.dat is a file that does not open for the rest of the run.
  if (again && at->place.dirIdentity() != at->directory) {
    at->place = HPlace{};
    at->rc = kErrorPathNotFound;
    return;
  }
  at->directory = at->place.dirIdentity();
}

}  // namespace

ReturnCode FilesDatPlaceOf(uint16_t areaNumber, HPlace** place) {
  *place = nullptr;
  if (!FilesDatPathOf(areaNumber)) return kErrorPathNotFound;
  RunTables& tables = State.Tables;
  if (tables.PlaceBudget == 0) tables.PlaceBudget = DosHeldDirectoryBudget();
  if (tables.FilesDatPlaces.size() <= areaNumber)
    tables.FilesDatPlaces.resize(size_t{areaNumber} + 1);
  RunTables::FilesDatPlace& at = tables.FilesDatPlaces[areaNumber];
  const bool walk = !at.walked || (at.rc == kNoError && !at.place.isResolved()) ||
                    at.rc == kErrorTooManyOpenFiles;
  if (walk) {
    while (!tables.HeldPlaces.empty() && DosHeldDirectories() >= tables.PlaceBudget)
      GiveUpOldestPlace();
    WalkPlace(areaNumber, &at);
    // Out of descriptors all the same: every other place is given up, and the walk tried again.
    if (at.rc == kErrorTooManyOpenFiles) {
      ReleaseHeldPlaces();
      WalkPlace(areaNumber, &at);
    }
    if (at.place.isResolved()) tables.HeldPlaces.push_back(areaNumber);
  }
  if (at.rc != kNoError) return at.rc;
  *place = &at.place;
  return kNoError;
}

void ReleaseHeldPlaces() {
  while (!State.Tables.HeldPlaces.empty()) GiveUpOldestPlace();
}

void FailOutOfDescriptors(const std::string& path) {
  State.ExitCode = kExitOwnFileFailed;
  CountFailedFile(path.c_str());
  WriteLogFormat(kLogError, "Error File   : %s RC = %3u, keine Deskriptoren frei",
                 EscapeControls(path).c_str(), unsigned{kErrorTooManyOpenFiles});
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
