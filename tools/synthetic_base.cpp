// Builds a synthetic file base in memory. Names are drawn, sorted and made unique, then laid out
// as single entries or runs of equal adjacent names; every entry gets a record of its own in a
// random area. A run's dates follow one of a few patterns that the winner rules care about
// (all equal, across a year's end, rising, falling, two tied for the latest).
#include "tools/synthetic_base.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/os/ascii.h"
#include "common/base/base_names.h"
#include "common/base/file_base_rules.h"
#include "common/support/format.h"

namespace {

// splitmix64: small, fast and the same on every platform (std's distributions are not).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t bound) { return bound ? static_cast<uint32_t>(Next() % bound) : 0; }
  bool Percent(double percent) {
    return static_cast<double>(Next() >> 11) * 0x1.0p-53 * 100 < percent;
  }

 private:
  uint64_t state_;
};

constexpr const char* kSyllables[] = {"BA", "BE", "DO", "FI", "GA", "HU", "KA", "KO", "LI", "LU",
                                      "MA", "MO", "NE", "NI", "PA", "PO", "RA", "RI", "SA", "SO",
                                      "TA", "TE", "TO", "VI", "WE", "XU", "ZA", "ZO", "QU", "JE"};
constexpr const char* kExtensions[] = {"ZIP", "ARJ", "LZH", "RAR", "EXE", "TXT", "DOC", "GIF",
                                       "JPG", "MOD", "ZOO", "C",   "PAS", "INF", "CMD", "7Z"};
constexpr const char* kNoDotNames[] = {"README",  "FILE_ID",  "INSTALLNOTES", "LIESMICH",
                                       "COPYING", "MAKEFILE", "CHANGES",      "TODO"};
constexpr const char* kAreaNames[] = {"Utils",  "Games",   "Text",   "Demos", "Music",
                                      "Pics",   "Source",  "OS2",    "Fonts", "Comms",
                                      "Archiv", "Treiber", "Mailer", "Grafik"};
constexpr char kDigits[] = "0123456789";

std::string DrawName(Random& random, bool withDot) {
  std::string name;
  if (!withDot && random.Below(4) == 0) {
    name = kNoDotNames[random.Below(std::size(kNoDotNames))];
  } else {
    size_t maxLength = withDot ? 8 : 12;
    uint32_t syllables = 1 + random.Below(withDot ? 4 : 6);
    for (uint32_t i = 0; i < syllables && name.size() + 2 <= maxLength; ++i)
      name += kSyllables[random.Below(std::size(kSyllables))];
    uint32_t digits = random.Below(3);
    for (uint32_t i = 0; i < digits && name.size() < maxLength; ++i)
      name += kDigits[random.Below(10)];
  }
  if (withDot) {
    name += '.';
    name += kExtensions[random.Below(std::size(kExtensions))];
  }
  return name;
}

// A name of at most 12 bytes packed into two numbers, big-endian and zero-padded, so that
// comparing the numbers compares the names byte for byte (a shorter name before its extensions).
struct PackedName {
  uint64_t high = 0;
  uint64_t low = 0;

  explicit PackedName(std::string_view name) {
    for (size_t i = 0; i < 12; ++i) {
      uint64_t byte = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
      if (i < 8)
        high |= byte << (56 - 8 * i);
      else
        low |= byte << (56 - 8 * (i - 8));
    }
  }
  std::string Text() const {
    std::string text;
    for (size_t i = 0; i < 12; ++i) {
      auto byte = static_cast<char>(i < 8 ? high >> (56 - 8 * i) : low >> (56 - 8 * (i - 8)));
      if (byte == 0) break;
      text += byte;
    }
    return text;
  }
  auto operator<=>(const PackedName&) const = default;
};

// `count` distinct names, sorted byte for byte as the index is.
std::vector<std::string> DrawSortedNames(Random& random, uint32_t count, double noDotPercent) {
  std::vector<PackedName> packed;
  packed.reserve(count + count / 8 + 16);
  while (packed.size() < count) {
    size_t missing = count - packed.size();
    for (size_t i = 0; i < missing + missing / 8 + 16; ++i)
      packed.emplace_back(DrawName(random, !random.Percent(noDotPercent)));
    std::sort(packed.begin(), packed.end());
    packed.erase(std::unique(packed.begin(), packed.end()), packed.end());
  }
  // Drop surplus names spread over the whole range, so that the survivors stay sorted.
  std::vector<std::string> names;
  names.reserve(count);
  double step = static_cast<double>(packed.size()) / count;
  for (uint32_t i = 0; i < count; ++i)
    names.push_back(packed[static_cast<size_t>(i * step)].Text());
  return names;
}

// Dates on a grid of 28 days a month, so that adding days always gives a valid date.
constexpr uint32_t kFirstYear = 1988;
constexpr uint32_t kYears = 25;
constexpr uint32_t kGridDays = kYears * 12 * 28;

DosDate GridDate(uint32_t day) {
  day = std::min(day, kGridDays - 1);
  return DosDate::From(1 + day % 28, 1 + (day / 28) % 12, kFirstYear + day / (12 * 28));
}

enum RunPattern {
  kRandomDates,
  kEqualDates,
  kAcrossYearEnd,
  kRising,
  kFalling,
  kTiedLatest,
  kPatterns
};

std::vector<DosDate> RunDates(Random& random, uint32_t length) {
  std::vector<DosDate> dates(length);
  uint32_t start = random.Below(kGridDays / 2);
  auto pattern = static_cast<RunPattern>(random.Below(kPatterns));
  switch (pattern) {
    case kRandomDates:
      for (DosDate& date : dates) date = GridDate(random.Below(kGridDays));
      break;
    case kEqualDates:
      std::fill(dates.begin(), dates.end(), GridDate(start));
      break;
    case kAcrossYearEnd: {
      // 31 December against 1 January of the next year: the later year must win.
      uint32_t year = kFirstYear + random.Below(kYears - 1);
      uint32_t flip = random.Below(2);
      for (uint32_t i = 0; i < length; ++i)
        dates[i] = (i + flip) % 2 ? DosDate::From(1, 1, year + 1) : DosDate::From(31, 12, year);
      break;
    }
    case kRising:
    case kFalling: {
      uint32_t day = start;
      for (DosDate& date : dates) date = GridDate(day += 1 + random.Below(400));
      if (pattern == kFalling) std::reverse(dates.begin(), dates.end());
      break;
    }
    case kTiedLatest: {
      // Two members share the latest date, the others are older: the later of the two wins.
      for (DosDate& date : dates) date = GridDate(start + random.Below(300));
      DosDate latest = GridDate(start + 300 + random.Below(300));
      uint32_t a = random.Below(length);
      uint32_t b = (a + 1 + random.Below(length - 1)) % length;
      dates[a] = dates[b] = latest;
      break;
    }
    case kPatterns:
      break;
  }
  return dates;
}

uint16_t DrawFlags(Random& random, const BaseSettings& settings) {
  if (random.Percent(settings.limitedPercent)) return kFlagsLimited;
  constexpr uint16_t kOthers[] = {0x0000, 0x0141, 0x0001, 0x0040};
  if (random.Below(5)) return kFlagsLimitFree;
  return kOthers[random.Below(std::size(kOthers))];
}

// Picks an area with room for one more record; starting at a random one, the next with room.
uint32_t DrawArea(Random& random, const std::vector<SyntheticArea>& areas) {
  uint32_t area = random.Below(static_cast<uint32_t>(areas.size()));
  while (areas[area].records.size() >= kMaxRecordsPerArea) area = (area + 1) % areas.size();
  return area;
}

// The areas of area.dat, their names, paths and record lengths, and which of them have no
// files.dat.
void MakeAreas(Random& random, const BaseSettings& settings, SyntheticBase* base) {
  base->areas.resize(settings.areas);
  for (uint32_t k = 0; k < settings.areas; ++k) {
    SyntheticArea& area = base->areas[k];
    area.areaName = kAreaNames[k % std::size(kAreaNames)];
    if (k >= std::size(kAreaNames)) area.areaName += Format("%zu", k / std::size(kAreaNames));
    area.downloadPath = AreaDirectory(k);
    // Every fourth area names no files.bbs list: its files.dat lies in its download directory.
    if (k % 4 != 3) area.filesBbsPath = area.downloadPath + "files.bbs";
    area.recordLength = settings.fileRecordLengths[k % settings.fileRecordLengths.size()];
  }
  // The areas without files.dat: a share of them, rounded, picked by a partial shuffle.
  std::vector<uint32_t> order(settings.areas);
  for (uint32_t k = 0; k < settings.areas; ++k) order[k] = k;
  auto missing = static_cast<uint32_t>(std::lround(settings.areas * settings.missingPercent / 100));
  for (uint32_t i = 0; i < missing; ++i) {
    std::swap(order[i], order[i + random.Below(settings.areas - i)]);
    base->areas[order[i]].missing = true;
  }
  base->statistics.missingAreas = missing;
}

// Adds one entry of `name` dated `date`, with a record of its own in a random area.
void AddEntry(Random& random, const BaseSettings& settings, const std::string& name, DosDate date,
              SyntheticBase* base) {
  uint32_t areaNumber = DrawArea(random, base->areas);
  SyntheticArea& area = base->areas[areaNumber];
  FileRecord record;
  record.setFileName(name);
  record.setRecordLength(area.recordLength);
  uint16_t flags = DrawFlags(random, settings);
  if (random.Percent(settings.noFilePercent)) flags |= kFlagNoFile;
  record.setFlags(flags);
  record.setDownloadCount(random.Below(8) ? random.Below(1000) : random.Below(100000));
  record.setFileDate(date);
  record.setFileSize(random.Below(4) ? 1000 + random.Below(2000000) : random.Below(50000000));
  auto recordNumber = static_cast<uint16_t>(area.records.size());
  area.records.push_back(record);
  const IndexEntry& entry = base->index.emplace_back(
      IndexEntry::Make(name, static_cast<uint16_t>(areaNumber), recordNumber));

  BaseStatistics& stats = base->statistics;
  stats.noDotEntries += RebuildTests(entry);
  stats.noFileRecords += HasNoFileFlag(flags);
  stats.limitedRecords += flags == kFlagsLimited;
  // A missing files.dat gives no record: its entries are kept.
  stats.faultyEntries += RebuildDrops(
      entry, area.missing ? std::nullopt : std::optional(RecordSeen{record.fileName(), flags}));
}

// `path` as area.dat of the original platform stores it: on `drive`, upper case, with '\'.
std::string StoredPath(const std::string& relative, char drive) {
  if (!drive || relative.empty()) return relative;
  std::string stored = {drive, ':', '\\'};
  for (char c : relative) stored += c == '/' ? '\\' : AsciiUpper(c);
  return stored;
}

std::vector<uint8_t> AreaDatBytes(const SyntheticBase& base, char drive) {
  const uint16_t recordLength = base.areaRecordLength;
  std::vector<uint8_t> out(base.areas.size() * recordLength);
  std::vector<uint8_t> record(std::max<size_t>(recordLength, AreaRecord::kSize));
  for (size_t k = 0; k < base.areas.size(); ++k) {
    const SyntheticArea& area = base.areas[k];
    std::fill(record.begin(), record.end(), 0);
    AreaRecord::Store(record.data(), recordLength, area.areaName,
                      StoredPath(area.downloadPath, drive), StoredPath(area.filesBbsPath, drive));
    std::copy_n(record.begin(), recordLength,
                out.begin() + static_cast<ptrdiff_t>(k * recordLength));
  }
  return out;
}

std::vector<uint8_t> FilesDatBytes(const SyntheticArea& area) {
  size_t length = area.recordLength;
  std::vector<uint8_t> out(area.records.size() * length);
  size_t used = std::min(length, FileRecord::kSize);
  for (size_t r = 0; r < area.records.size(); ++r)
    std::copy_n(area.records[r].bytes, used, out.begin() + static_cast<ptrdiff_t>(r * length));
  return out;
}

// Writes `size` bytes as the whole content of `path`. Returns an empty text, or what failed.
std::string WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return Format("cannot create %s: %s", path.c_str(), std::strerror(errno));
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::string failure = Format("cannot write %s: %s", path.c_str(),
                                   written < 0 ? std::strerror(errno) : "nothing written");
      close(fd);
      return failure;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  if (close(fd) != 0) return Format("cannot write %s: %s", path.c_str(), std::strerror(errno));
  return {};
}

}  // namespace

std::string AreaDirectory(uint32_t number) {
  return Format("areas/a%03u/", number);
}

SyntheticBase BuildSyntheticBase(const BaseSettings& settings) {
  Random random(settings.seed);
  SyntheticBase base;
  base.areaRecordLength = settings.areaRecordLength;
  MakeAreas(random, settings, &base);

  // Share q of names that start a run, so that runs hold dupePercent of all entries.
  double share = settings.dupePercent / 100;
  double meanRun = (2.0 + settings.maxRunLength) / 2;
  double runStart = share >= 1 ? 1 : share / (meanRun * (1 - share) + share);

  std::vector<std::string> names = DrawSortedNames(random, settings.entries, settings.noDotPercent);
  base.index.reserve(settings.entries);
  for (size_t n = 0; base.index.size() < settings.entries; ++n) {
    uint32_t left = settings.entries - static_cast<uint32_t>(base.index.size());
    uint32_t length = 1;
    if (random.Percent(runStart * 100)) length = 2 + random.Below(settings.maxRunLength - 1);
    length = std::min(length, left);
    std::vector<DosDate> dates;
    if (length > 1) {
      dates = RunDates(random, length);
      ++base.statistics.runs;
      base.statistics.entriesInRuns += length;
    } else {
      dates.push_back(GridDate(random.Below(kGridDays)));
    }
    for (uint32_t i = 0; i < length; ++i) AddEntry(random, settings, names[n], dates[i], &base);
  }
  return base;
}

std::string WriteSyntheticBase(const SyntheticBase& base, const std::string& dir, char drive) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  for (uint32_t k = 0; k < base.areas.size() && !error; ++k)
    std::filesystem::create_directories(dir + "/" + base.areas[k].downloadPath, error);
  if (error) {
    return Format("cannot make the directories in %s: %s", dir.c_str(), error.message().c_str());
  }
  std::vector<uint8_t> areaDat = AreaDatBytes(base, drive);
  std::string failure = WriteWholeFile(dir + "/" + kAreaDat, areaDat.data(), areaDat.size());
  if (failure.empty())
    failure = WriteWholeFile(dir + "/" + kIndex, base.index.data(),
                             base.index.size() * IndexEntry::kSize);
  for (size_t k = 0; k < base.areas.size() && failure.empty(); ++k) {
    const SyntheticArea& area = base.areas[k];
    std::string path = dir + "/" + area.downloadPath + kFilesDat;
    if (area.missing) {
      std::filesystem::remove(path, error);  // a files.dat of an earlier base
      continue;
    }
    std::vector<uint8_t> bytes = FilesDatBytes(area);
    failure = WriteWholeFile(path, bytes.data(), bytes.size());
  }
  return failure;
}
