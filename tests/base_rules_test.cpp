// The file base's rules have one home in common/ (file_base_rules.h: which entries the rebuild
// drops; files_dat.h: which records a files.dat gives), and the health check must say what zub
// then does. On bases that fbgen's library builds, with every kind of entry, the check (its
// library, run in the base as fbdump --check runs it) and a real zub run must agree: the entries
// the check says the next run drops are exactly those zub drops from maxfiles.idx, every entry
// that zub tests and cannot read is one the check names, with the same code, in the same order,
// so is every one that zub keeps because its record names another file, and the totals are the
// same; checked again after the run, the base has no faulty entry left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/base_names.h"
#include "common/base/file_base_rules.h"
#include "common/support/format.h"
#include "common/os/os.h"
#include "common/base/records.h"
#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"
#include "tests/support/zub_fixture.h"
#include "tools/base_check.h"
#include "tools/synthetic_base.h"

namespace {

// The check of the base in `dir`, every finding listed. It reads the base as zub run there
// does: from the base's directory.
CheckResult CheckIn(const std::string& dir) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  CheckFailure failure;
  std::optional<CheckResult> result = CheckBase(SIZE_MAX, &failure);
  std::filesystem::current_path(here);
  if (!result) {
    ADD_FAILURE() << failure.file << " RC = " << failure.rc;
    return CheckResult();
  }
  return std::move(*result);
}

// The entry numbers of the findings of `kind`, in order.
std::vector<uint32_t> EntriesOf(const CheckResult& result, FindingKind kind) {
  std::vector<uint32_t> entries;
  for (const Finding& finding : result.list(kind).Listed()) entries.push_back(finding.entry);
  return entries;
}

std::vector<IndexEntry> EntriesIn(const std::string& bytes) {
  std::vector<IndexEntry> entries(bytes.size() / IndexEntry::kSize);
  for (size_t i = 0; i < entries.size(); ++i)
    std::copy_n(bytes.data() + i * IndexEntry::kSize, IndexEntry::kSize, entries[i].bytes);
  return entries;
}

bool SameBytes(const IndexEntry& a, const IndexEntry& b) {
  return std::equal(a.bytes, a.bytes + IndexEntry::kSize, b.bytes);
}

// The numbers of the entries of `before` that `after` lacks: after is what is left of before,
// in order, and every entry of these bases is another (16 bytes).
std::vector<uint32_t> Dropped(const std::vector<IndexEntry>& before,
                              const std::vector<IndexEntry>& after) {
  std::vector<uint32_t> dropped;
  size_t kept = 0;
  for (uint32_t i = 0; i < before.size(); ++i) {
    if (kept < after.size() && SameBytes(before[i], after[kept]))
      ++kept;
    else
      dropped.push_back(i);
  }
  EXPECT_EQ(kept, after.size()) << "the new index holds an entry that is not in the old one";
  return dropped;
}

// What the rebuild tells of the entries it tests, in their order: "NoFile NAME" for one it
// drops, "Lesen NAME RC" for one whose record it cannot read and keeps, "Satz NAME RECORD" for
// one whose record names another file, which it keeps.
std::vector<std::string> RebuildEvents(const std::string& log) {
  std::vector<std::string> events;
  std::string pending;  // the name of an "Error Lesen" line, waiting for its code
  size_t at = 0;
  for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = log.substr(at, end - at);
    auto after = [&](const char* marker) -> std::optional<std::string> {
      const size_t found = line.find(marker);
      if (found == std::string::npos) return std::nullopt;
      std::string text = line.substr(found + std::string(marker).size());
      text.erase(text.find_last_not_of(' ') + 1);
      return text;
    };
    if (std::optional<std::string> name = after("Error NoFile : ")) {
      events.push_back("NoFile " + *name);
    } else if (std::optional<std::string> text = after("Error Satz   : ")) {
      const size_t names = text->find(" nennt ");
      std::string entry = text->substr(0, names);
      entry.erase(entry.find_last_not_of(' ') + 1);
      events.push_back("Satz " + entry + " " + text->substr(names + 7));
    } else if (std::optional<std::string> name = after("Error Lesen  : ")) {
      pending = *name;
    } else if (std::optional<std::string> file = after("Filesdat     : ")) {
      const std::string code = file->substr(file->rfind(' ') + 1);
      events.push_back("Lesen " + pending + " " + code);
    }
  }
  return events;
}

// What the check says the rebuild will tell of the entries it tests, in the same form: the
// faulty ones are dropped; those whose area, files.dat or record is not there are kept with the
// code of the failed open or read (an area that area.dat lacks, or that leads to no path,
// gives 3; a record past the end 38); those whose record holds another name are kept.
std::vector<std::string> ExpectedEvents(const CheckResult& result,
                                        const std::vector<IndexEntry>& index) {
  std::map<uint32_t, std::string> told;
  for (const Finding& finding : result.list(FindingKind::kFaulty).Listed())
    told[finding.entry] = "NoFile " + finding.name;
  for (const Finding& finding : result.list(FindingKind::kNoArea).Listed())
    told[finding.entry] = "Lesen " + finding.name + " " + std::to_string(kErrorPathNotFound);
  for (const Finding& finding : result.list(FindingKind::kNoFilesDat).Listed())
    told[finding.entry] = "Lesen " + finding.name + " " + std::to_string(finding.rc);
  for (const Finding& finding : result.list(FindingKind::kPastEnd).Listed())
    told[finding.entry] = "Lesen " + finding.name + " " + std::to_string(kErrorHandleEof);
  for (const Finding& finding : result.list(FindingKind::kOtherName).Listed())
    told[finding.entry] =
        "Satz " + EscapeControls(finding.name) + " " + EscapeControls(finding.recordName);
  std::vector<std::string> events;
  for (const auto& [entry, event] : told)
    if (RebuildTests(index[entry])) events.push_back(event);
  return events;
}

// The number after `label` in zub's console output, 0 when the line is not there.
uint64_t Total(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return 0;
  return std::stoull(out.substr(out.find(':', at) + 1));
}

struct Agreement {
  CheckResult check;
  std::vector<uint32_t> dropped;  // by zub, entry numbers of the old index
};

// Checks the base on `board`, runs zub there, and holds what the two say against each other.
Agreement CheckThenRun(const Board& board) {
  Agreement agreement;
  agreement.check = CheckIn(board.path());
  const CheckResult& check = agreement.check;
  const std::string before = board.Get(kIndex);
  RunResult zub = board.Run(ZUB_BIN, {});
  EXPECT_EQ(zub.exitCode, 0) << zub.out;
  EXPECT_EQ(board.Get(kOldIndex), before);
  const std::vector<IndexEntry> index = EntriesIn(before);
  agreement.dropped = Dropped(index, EntriesIn(board.Get(kIndex)));

  EXPECT_EQ(agreement.dropped, EntriesOf(check, FindingKind::kFaulty));
  EXPECT_EQ(RebuildEvents(board.Get(kDefaultLog)), ExpectedEvents(check, index));
  const uint64_t faulty = check.list(FindingKind::kFaulty).count();
  EXPECT_EQ(Total(zub.out, "Anzahl der fehlerhaften Eintraege"), faulty);
  EXPECT_EQ(Total(zub.out, "Gesamtzahl der Files in der maxfiles.idx"), check.entries - faulty);
  EXPECT_EQ(Total(zub.out, "Anzahl der Dupes"), check.duplicatePairs);

  // Checked again, the base has no faulty entry left: the dropped entries' records are reached
  // by none now, unless a kept entry leads there too, and the pairs are those zub resolved.
  std::set<std::pair<uint16_t, uint16_t>> freed, stillReached;
  for (uint32_t i = 0; i < index.size(); ++i) {
    const bool gone = std::binary_search(agreement.dropped.begin(), agreement.dropped.end(), i);
    (gone ? freed : stillReached).emplace(index[i].areaNumber(), index[i].recordNumber());
  }
  for (const auto& record : stillReached) freed.erase(record);
  const CheckResult after = CheckIn(board.path());
  EXPECT_EQ(after.list(FindingKind::kFaulty).count(), 0u);
  EXPECT_EQ(after.entries, check.entries - faulty);
  EXPECT_EQ(after.list(FindingKind::kUnreached).count(),
            check.list(FindingKind::kUnreached).count() + freed.size());
  EXPECT_EQ(after.duplicatePairs, check.duplicatePairs);
  return agreement;
}

// The bases below: `entries` entries, `noDot` % of them without '.', `noFile` % of the records
// NoFile, 30 % of the entries in runs of equal names, and files.dat of four record lengths (area
// k takes k modulo 4).
BaseSettings Mixed(uint64_t seed, uint32_t entries, double noDot, double noFile) {
  BaseSettings settings;
  settings.seed = seed;
  settings.entries = entries;
  settings.noDotPercent = noDot;
  settings.noFilePercent = noFile;
  settings.dupePercent = 30;
  settings.fileRecordLengths = {64, 100, 38, 255};
  return settings;
}

// A base as fbgen writes it: the check, zub and fbgen's own count of faulty entries agree.
TEST(BaseRules, CheckAndZubAgreeOnAGeneratedBase) {
  BaseSettings settings = Mixed(6, 600, 15, 20);
  settings.maxRunLength = 4;
  settings.missingPercent = 20;
  const SyntheticBase base = BuildSyntheticBase(settings);
  const Board board;
  ASSERT_EQ(WriteSyntheticBase(base, board.path()), "");

  const Agreement agreement = CheckThenRun(board);
  EXPECT_GT(base.statistics.faultyEntries, 0u);
  EXPECT_EQ(agreement.dropped.size(), base.statistics.faultyEntries);
  EXPECT_GT(agreement.check.duplicatePairs, 0u);
  EXPECT_GT(agreement.check.list(FindingKind::kNoFilesDat).count(), 0u);  // missing files.dat
}

// A base with every kind of entry and of files.dat: a record length too short for zub, records
// past the end, a last record cut short but there for zub and one cut too short, a file too
// short to state its length, an empty file, a missing one, a directory in the place of one, an
// area that leads to no path, and
// entries of an area that area.dat lacks; NoFile records under names with and without '.';
// entries led to a NoFile record of another name (a flipped bit in an area's path does that)
// or of their name in another case.
TEST(BaseRules, CheckAndZubAgreeOnEveryKindOfEntry) {
  BaseSettings settings = Mixed(11, 900, 40, 40);
  settings.areas = 12;
  settings.missingPercent = 0;
  SyntheticBase base = BuildSyntheticBase(settings);
  std::vector<SyntheticArea>& areas = base.areas;
  for (const SyntheticArea& area : areas) ASSERT_GE(area.records.size(), 8u);

  // The entry of the last record of areas 1 (100 bytes) and 3 (255 bytes), renamed to a name
  // without '.', its record NoFile: both files are cut within that record below.
  auto lastOf = [&](uint16_t area, const char* name) {
    const auto record = static_cast<uint16_t>(areas[area].records.size() - 1);
    for (IndexEntry& entry : base.index) {
      if (entry.areaNumber() != area || entry.recordNumber() != record) continue;
      entry = IndexEntry::Make(name, area, record);
      areas[area].records[record].setFileName(name);
      areas[area].records[record].setFlags(kFlagNoFile);
      return static_cast<uint32_t>(&entry - base.index.data());
    }
    ADD_FAILURE() << "no entry reaches the last record of area " << area;
    return 0u;
  };
  const uint32_t cutButThere = lastOf(1, "CUTTHERE");
  const uint32_t cutTooShort = lastOf(3, "CUTSHORT");
  // Area 2 states records of 20 bytes, too short for zub; area 4 lost its last third; area 5
  // has no files.dat; area 8 names a files.bbs path without '.'.
  areas[2].recordLength = 20;
  for (FileRecord& record : areas[2].records) record.setRecordLength(20);
  areas[4].records.resize(areas[4].records.size() * 2 / 3);
  areas[5].missing = true;
  areas[8].filesBbsPath = AreaDirectory(8) + "filesbbs";
  base.index.push_back(IndexEntry::Make("NOAREA", 40, 0));
  base.index.push_back(IndexEntry::Make("NOAREA.ZIP", 41, 0));
  // Area 9's record 2 is made NoFile under the name SOUND; entries of every kind of name lead to
  // it. Only those with its name, in any case, are dropped by it.
  FileRecord& shared = areas[9].records[2];
  shared.setFileName("SOUND");
  shared.setFlags(kFlagNoFile);
  struct NamedCase {
    const char* name;
    bool dropped;
  };
  const NamedCase kNamed[] = {
      {"SOUND", true}, {"sound", true}, {"SOUNDS", false}, {"OTHER", false}, {"S\x01ND", false}};
  std::vector<std::pair<uint32_t, bool>> named;
  for (const NamedCase& c : kNamed) {
    named.emplace_back(static_cast<uint32_t>(base.index.size()), c.dropped);
    base.index.push_back(IndexEntry::Make(c.name, 9, 2));
  }
  const Board board;
  ASSERT_EQ(WriteSyntheticBase(base, board.path()), "");
  const std::string filesDat = board / (AreaDirectory(1) + kFilesDat);
  std::filesystem::resize_file(filesDat, std::filesystem::file_size(filesDat) - 30);  // 70 left
  const std::string cut = board / (AreaDirectory(3) + kFilesDat);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 200);  // 55 left
  board.Put(AreaDirectory(6) + kFilesDat, std::string("0123456789"));
  board.Put(AreaDirectory(7) + kFilesDat, "");
  const std::string notAFile = board / (AreaDirectory(10) + kFilesDat);
  std::filesystem::remove(notAFile);
  std::filesystem::create_directory(notAFile);

  const Agreement agreement = CheckThenRun(board);
  const CheckResult& check = agreement.check;
  const std::vector<uint32_t>& dropped = agreement.dropped;
  auto codes = [&] {
    std::map<unsigned, uint64_t> found;
    for (const Finding& finding : check.list(FindingKind::kNoFilesDat).Listed())
      ++found[finding.rc];
    return found;
  }();
  EXPECT_GT(codes[kErrorFileNotFound], 0u);                  // area 5
  EXPECT_GT(codes[kErrorPathNotFound], 0u);                  // area 8
  EXPECT_GT(codes[kErrorInvalidData], 0u);                   // area 2
  EXPECT_GT(codes[kErrorHandleEof], 0u);                     // area 6
  EXPECT_GT(codes[kErrorAccessDenied], 0u);                  // area 10
  EXPECT_GT(check.list(FindingKind::kPastEnd).count(), 0u);  // areas 3, 4 and 7
  EXPECT_EQ(check.list(FindingKind::kNoArea).count(), 2u);
  EXPECT_GT(dropped.size(), 10u);
  EXPECT_GT(check.duplicatePairs, 0u);
  // The cut records: one holds the 64 bytes zub reads and is dropped, the other does not.
  EXPECT_TRUE(std::binary_search(dropped.begin(), dropped.end(), cutButThere));
  EXPECT_FALSE(std::binary_search(dropped.begin(), dropped.end(), cutTooShort));
  for (const auto& [entry, droppedByRecord] : named)
    EXPECT_EQ(std::binary_search(dropped.begin(), dropped.end(), entry), droppedByRecord)
        << base.index[entry].name();
  // The log names the record that names another file, control bytes escaped.
  const std::vector<std::string> log = LogTexts(board.Get(kDefaultLog));
  EXPECT_EQ(std::count(log.begin(), log.end(), "! Error Satz   : OTHER        nennt SOUND"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "! Error Satz   : S\\x01ND      nennt SOUND"), 1);
  // Entries whose name holds a '.' are kept, whatever their record says.
  uint32_t noFileWithDot = 0;
  for (uint32_t i = 0; i < base.index.size(); ++i) {
    const IndexEntry& entry = base.index[i];
    if (RebuildTests(entry) || entry.areaNumber() >= areas.size()) continue;
    const SyntheticArea& area = areas[entry.areaNumber()];
    if (entry.recordNumber() < area.records.size() &&
        HasNoFileFlag(area.records[entry.recordNumber()].flags())) {
      ++noFileWithDot;
      EXPECT_FALSE(std::binary_search(dropped.begin(), dropped.end(), i)) << entry.name();
    }
  }
  EXPECT_GT(noFileWithDot, 0u);
}

}  // namespace
