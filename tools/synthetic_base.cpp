// Builds a synthetic file base in memory. Names are drawn, sorted and made unique, then laid out
// as single entries or runs of equal adjacent names; every entry gets a record of its own in a
// random area. A run's dates follow one of a few patterns that the winner rules care about
// (all equal, across a year's end, rising, falling, two tied for the latest).
#include "tools/synthetic_base.h"

#include <algorithm>
#include <cmath>

#include "common/format.h"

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

}  // namespace

std::string AreaDirectory(uint32_t number) {
  return Format("areas/a%03u/", number);
}

SyntheticBase BuildSyntheticBase(const BaseSettings& settings) {
  Random random(settings.seed);
  SyntheticBase base;
  BaseStatistics& stats = base.statistics;

  base.areas.resize(settings.areas);
  for (uint32_t k = 0; k < settings.areas; ++k) {
    SyntheticArea& area = base.areas[k];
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
    base.areas[order[i]].missing = true;
  }
  stats.missingAreas = missing;

  // Share q of names that start a run, so that runs hold dupePercent of all entries.
  double share = settings.dupePercent / 100;
  double meanRun = (2.0 + settings.maxRunLength) / 2;
  double runStart = share >= 1 ? 1 : share / (meanRun * (1 - share) + share);

  std::vector<std::string> names = DrawSortedNames(random, settings.entries, settings.noDotPercent);
  base.index.reserve(settings.entries);
  for (size_t n = 0; base.index.size() < settings.entries; ++n) {
    const std::string& name = names[n];
    uint32_t left = settings.entries - static_cast<uint32_t>(base.index.size());
    uint32_t length = 1;
    if (random.Percent(runStart * 100)) length = 2 + random.Below(settings.maxRunLength - 1);
    length = std::min(length, left);
    std::vector<DosDate> dates;
    if (length > 1) {
      dates = RunDates(random, length);
      ++stats.runs;
      stats.entriesInRuns += length;
    } else {
      dates.push_back(GridDate(random.Below(kGridDays)));
    }
    bool hasDot = name.find('.') != std::string::npos;
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t areaNumber = DrawArea(random, base.areas);
      SyntheticArea& area = base.areas[areaNumber];
      FileRecord record;
      record.setFileName(name);
      record.setRecordLength(area.recordLength);
      uint16_t flags = DrawFlags(random, settings);
      if (random.Percent(settings.noFilePercent)) flags |= kFlagNoFile;
      record.setFlags(flags);
      record.setDownloadCount(random.Below(8) ? random.Below(1000) : random.Below(100000));
      record.setFileDate(dates[i]);
      record.setFileSize(random.Below(4) ? 1000 + random.Below(2000000) : random.Below(50000000));
      auto recordNumber = static_cast<uint16_t>(area.records.size());
      area.records.push_back(record);
      base.index.push_back(IndexEntry::Make(name, static_cast<uint16_t>(areaNumber), recordNumber));

      stats.noDotEntries += !hasDot;
      stats.noFileRecords += (flags & kFlagNoFile) != 0;
      stats.limitedRecords += flags == kFlagsLimited;
      stats.faultyEntries += !hasDot && (flags & kFlagNoFile) && !area.missing;
    }
  }
  return base;
}
