// The AreaTable of the run: area.dat loaded (area_table.cpp), and what the other phases ask of
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/places.h"
#include "zub/area_table_view.h"

// Reads area.dat into the run state's AreaTable, works out each area's files.dat path, and
// notes who may write or replace area.dat (AreaWriters). An area.dat that cannot be read whole
// leaves the table empty and fails the run.
void LoadAreaTable();

// The run's AreaTable, read-only, for a helper that is handed it.
AreaTableView AreaTable();

// The record of area `areaNumber`, when area.dat has one.
std::optional<AreaRecord> AreaAt(uint16_t areaNumber);

// The files.dat path of area `areaNumber`: none when the area is missing or its files.bbs path
// holds no '.'.
const std::string* FilesDatPathOf(uint16_t areaNumber);

// The place of area `areaNumber`'s files.dat: its path walked the first time, and its directory
// held for the reads after it. While the run holds as many directories as the descriptor
// budget allows (DosHeldDirectoryBudget), the place held longest is given up; a place given up is
// walked anew when it is needed, and must reach the same directory (device and inode), else the
// area's files.dat is a file that does not open (kErrorPathNotFound) for the rest of the run. A
// walk out of descriptors gives up every other place and is tried once more. Returns 0 with
// `place`, valid until the next call, or the code of the walk (kErrorPathNotFound also for an
// area without a files.dat path; kErrorTooManyOpenFiles when descriptors are still out).
ReturnCode FilesDatPlaceOf(uint16_t areaNumber, HPlace** place);

// Gives up every place held.
void ReleaseHeldPlaces();

// Fails the run because the files.dat at `path` could not be read for want of a descriptor, with
// no place held: a result without that record would be a wrong one.
void FailOutOfDescriptors(const std::string& path);
