// The AreaTable of the run: area.dat loaded (area_table.cpp), and what the other phases ask of
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/base/records.h"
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
