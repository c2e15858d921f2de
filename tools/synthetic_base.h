// A synthetic file base built in memory from a seed and a few settings: the areas of area.dat,
// the entries of maxfiles.idx (sorted by name, with runs of equal adjacent names) and the records
// of every area's files.dat. The same seed and settings always give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

struct BaseSettings {
  uint64_t seed = 1;
  uint32_t areas = 12;
  uint32_t entries = 300;
  double noDotPercent = 10;    // names without '.'
  double noFilePercent = 5;    // records with the NoFile bit
  double limitedPercent = 50;  // records whose flags are 0x0041
  double dupePercent = 20;     // index entries that stand in runs of equal names
  uint32_t maxRunLength = 3;   // runs hold 2 to maxRunLength entries
  double missingPercent = 10;  // areas whose files.dat is not written
  uint16_t areaRecordLength = AreaRecord::kSize;
  std::vector<uint8_t> fileRecordLengths = {64};  // area k takes entry k modulo the count
};

struct SyntheticArea {
  std::string areaName;
  std::string downloadPath;  // relative, ends with '/'
  std::string filesBbsPath;  // relative, or empty (then files.dat lies in downloadPath)
  uint8_t recordLength = 64;
  bool missing = false;  // files.dat is not written
  std::vector<FileRecord> records;
};

struct BaseStatistics {
  uint32_t missingAreas = 0;
  uint32_t noDotEntries = 0;
  uint32_t noFileRecords = 0;
  uint32_t limitedRecords = 0;
  uint32_t faultyEntries = 0;  // no '.', NoFile set, in an area with a files.dat
  uint32_t runs = 0;
  uint32_t entriesInRuns = 0;
};

struct SyntheticBase {
  std::vector<SyntheticArea> areas;
  std::vector<IndexEntry> index;
  BaseStatistics statistics;
};

// At most this many records in one files.dat: the index's recordNumber is 16 bits wide.
inline constexpr uint32_t kMaxRecordsPerArea = 65536;

// Builds the base. The settings must be valid: entries <= areas * kMaxRecordsPerArea, areas > 0
// when entries > 0, maxRunLength >= 2, every file record length >= 38.
SyntheticBase BuildSyntheticBase(const BaseSettings& settings);

// The path of area `number`'s directory, relative to the base: "areas/a007/".
std::string AreaDirectory(uint32_t number);
