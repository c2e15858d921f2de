// A synthetic file base built in memory from a seed and a few settings: the areas of area.dat,
// the entries of maxfiles.idx (sorted by name, with runs of equal adjacent names) and the records
// of every area's files.dat; and written into a directory. The same seed and settings always
// give the same bytes. fbgen is its command line; tests build bases with it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base/records.h"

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
  uint32_t faultyEntries = 0;  // the entries a zub run drops (RebuildDrops, file_base_rules.h)
  uint32_t runs = 0;
  uint32_t entriesInRuns = 0;
};

struct SyntheticBase {
  std::vector<SyntheticArea> areas;
  std::vector<IndexEntry> index;
  BaseStatistics statistics;
  uint16_t areaRecordLength = AreaRecord::kSize;  // of area.dat
};

// At most this many records in one files.dat: the index's recordNumber is 16 bits wide.
inline constexpr uint32_t kMaxRecordsPerArea = 65536;

// Builds the base. The settings must be valid: entries <= areas * kMaxRecordsPerArea, areas > 0
// when entries > 0, maxRunLength >= 2, every file record length >= 38.
SyntheticBase BuildSyntheticBase(const BaseSettings& settings);

// The path of area `number`'s directory, relative to the base: "areas/a007/".
std::string AreaDirectory(uint32_t number);

// Writes `base` into `dir`, made when missing: area.dat, maxfiles.idx and the files.dat of every
// area that is not missing (one of an earlier base there is removed), each whole in one write;
// files of these names are replaced. Each files.dat holds its records at the area's record
// length, of which the first 64 bytes are the record's (zeros after them). With `drive`, the
// paths in area.dat are stored as the original platform stores them: on that drive, upper
// case, with '\' as the separator. Returns an empty text, or what failed ("cannot create PATH:
// REASON").
std::string WriteSyntheticBase(const SyntheticBase& base, const std::string& dir, char drive = 0);
