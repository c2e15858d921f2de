// The dry run's reading and its output. area.dat and maxfiles.idx are read whole, as the check
// reads them; each entry the rebuild tests and each side of a duplicate pair reads its record
// anew through ReadFilesDatRecord, as the run does, so that the codes are the run's. Memory: the
// index, the kept entries once more, and what the plan lists.
#include "tools/run_plan.h"

#include <algorithm>
#include <utility>

#include "common/base/base_names.h"
#include "common/base/block_reader.h"
#include "common/base/file_base_rules.h"
#include "common/base/files_dat.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/support/format.h"
#include "tools/code_page.h"

namespace {

// What the plan needs of an area: its files.dat path (none when it leads to no file) and the
// files.bbs list a dropped entry's line names.
struct PlanArea {
  std::optional<std::string> filesDat;
  std::string filesBbs;
};

class Planner {
 public:
  // Reads area.dat as zub does (ForEachAreaRecord).
  ReturnCode LoadAreas() {
    ReturnCode rc = ForEachAreaRecord([&](const AreaRecord& area) {
      areas_.push_back({FilesDatPath(area), FilesBbsList(area)});
    });
    plan_.areas = static_cast<uint32_t>(areas_.size());
    return rc;
  }

  // Reads maxfiles.idx whole; bytes after the last whole entry are left aside, as zub does. An
  // index with holes, which zub neither reads nor rebuilds, is refused (kErrorInvalidData).
  ReturnCode LoadIndex() {
    HFile file;
    ReturnCode rc = DosOpen(kIndex, OpenMode::kReadExisting, &file);
    FileStatus status;
    bool holes = false;
    if (rc == kNoError) rc = DosQueryFileInfo(&file, &status);
    if (rc == kNoError) rc = DosQueryHoles(&file, status.cbFile, &holes);
    if (rc == kNoError && holes) rc = kErrorInvalidData;
    std::string bytes;
    if (rc == kNoError) rc = ReadRest(&file, &bytes);
    if (rc != kNoError) return rc;
    index_.resize(bytes.size() / IndexEntry::kSize);
    std::copy_n(bytes.data(), index_.size() * IndexEntry::kSize,
                reinterpret_cast<char*>(index_.data()));
    plan_.entries = index_.size();
    return kNoError;
  }

  // The rebuild: each entry it tests is kept or dropped by its record.
  void Rebuild() {
    for (uint32_t i = 0; i < index_.size(); ++i) {
      const IndexEntry& entry = index_[i];
      if (RebuildTests(entry)) {
        FileRecord record;
        const ReturnCode rc = ReadRecord(entry, &record);
        if (RebuildDrops(entry, rc == kNoError
                                    ? std::optional(RecordSeen{record.fileName(), record.flags()})
                                    : std::nullopt)) {
          const PlanArea& area = areas_[entry.areaNumber()];
          plan_.drops.push_back(
              {{i, entry},
               {Format("Error NoFile : %-12s", EscapeControls(entry.name()).c_str()),
                Format("Filesbbs     : %s", EscapeControls(area.filesBbs).c_str())}});
          continue;
        }
      }
      slots_.push_back(entry);
      origins_.push_back(i);
    }
  }

  // The scan over the kept entries, with zub's rules of pairs and of request.idx.
  void Scan() {
    ScanKeptEntries(
        slots_.data(), static_cast<uint32_t>(slots_.size()),
        [&](uint32_t j, bool) {
          PlannedPair pair{j, Side(j), Side(j + 1)};
          pair.firstWins = PairCarriesFirst(pair.first.date, pair.second.date);
          if (pair.firstWins) {
            slots_[j + 1] = slots_[j];
            origins_[j + 1] = origins_[j];
          }
          plan_.pairs.push_back(std::move(pair));
        },
        [&](uint32_t j) {
          plan_.request.push_back({origins_[j], slots_[j]});
        });
  }

  RunPlan& plan() { return plan_; }

 private:
  // Reads the record of `entry` as zub reads it: kErrorPathNotFound when its area leads to no
  // files.dat.
  ReturnCode ReadRecord(const IndexEntry& entry, FileRecord* record, std::string* path = nullptr) {
    if (entry.areaNumber() >= areas_.size() || !areas_[entry.areaNumber()].filesDat)
      return kErrorPathNotFound;
    const std::string& filesDat = *areas_[entry.areaNumber()].filesDat;
    if (path) *path = filesDat;
    return ReadFilesDatRecord(filesDat.c_str(), entry.recordNumber(), kZubMinRecordLength, record);
  }

  // The side of a pair in kept slot `j`: its date, 0 with the run's two lines when its record
  // cannot be read.
  PlannedSide Side(uint32_t j) {
    PlannedSide side;
    side.entry = {origins_[j], slots_[j]};
    FileRecord record;
    std::string path;
    side.rc = ReadRecord(slots_[j], &record, &path);
    if (side.rc == kNoError) {
      side.date = record.fileDate();
    } else {
      side.log = {
          Format("Dupefile   : %-12s", EscapeControls(slots_[j].name()).c_str()),
          Format("Error open : %s RC = %3u", EscapeControls(path).c_str(), unsigned{side.rc})};
    }
    return side;
  }

  RunPlan plan_;
  std::vector<PlanArea> areas_;
  std::vector<IndexEntry> index_;
  std::vector<IndexEntry> slots_;  // the kept entries, as the scan changes them
  std::vector<uint32_t> origins_;  // per slot: the number in maxfiles.idx of the entry there
};

std::string DateText(DosDate date) {
  return Format("%02u.%02u.%04u", date.day(), date.month(), date.year());
}

std::string EntryText(const CodePage& page, const PlannedEntry& entry) {
  return Format("entry %u %s area %u record %u", entry.entry, page.Text(entry.bytes.name()).c_str(),
                entry.bytes.areaNumber(), entry.bytes.recordNumber());
}

std::string SideText(const CodePage& page, const PlannedSide& side) {
  if (side.rc != kNoError)
    return Format("%s unreadable (RC = %u), date 0", EntryText(page, side.entry).c_str(),
                  unsigned{side.rc});
  return Format("%s of %s", EntryText(page, side.entry).c_str(), DateText(side.date).c_str());
}

// Why the pair's winner wins: "later" (its date is the later one) or "equal" (the dates are
// equal, and the second stays).
const char* Why(const PlannedPair& pair) {
  return pair.first.date == pair.second.date ? "equal" : "later";
}

void AppendLog(std::string* out, const CodePage& page, const std::vector<std::string>& log) {
  for (const std::string& line : log) AppendFormat(out, "%-11s%s\n", "", page.Text(line).c_str());
}

std::string JsonEntry(const CodePage& page, const PlannedEntry& entry) {
  return Format("\"entry\": %u, %s, \"area\": %u, \"record\": %u", entry.entry,
                JsonText(page, "name", entry.bytes.name()).c_str(), entry.bytes.areaNumber(),
                entry.bytes.recordNumber());
}

std::string JsonLog(const CodePage& page, const std::vector<std::string>& log) {
  std::string json = "[";
  for (size_t i = 0; i < log.size(); ++i)
    AppendFormat(&json, "%s%s", i ? ", " : "", page.Json(log[i]).c_str());
  json += ']';
  return json;
}

std::string JsonSide(const CodePage& page, const PlannedSide& side) {
  return Format("{%s, \"rc\": %u, \"date\": \"%s\", \"log\": %s}",
                JsonEntry(page, side.entry).c_str(), unsigned{side.rc}, DateText(side.date).c_str(),
                JsonLog(page, side.log).c_str());
}

// The output, handed on to `spill` whenever a block of it is together, so that a plan of any
// size is written with one block in memory.
class PlanOut {
 public:
  explicit PlanOut(const PlanSpill& spill) : spill_(spill) {}
  ~PlanOut() { spill_(text); }
  std::string text;
  void Line() {
    if (text.size() >= (1u << 20)) {
      spill_(text);
      text.clear();
    }
  }

 private:
  const PlanSpill& spill_;
};

// The items of a JSON array as member `key`, one per line, each made by `item`; `last`: no
// member follows.
template <typename List, typename Item>
void JsonList(PlanOut* out, const char* key, const List& list, Item item, bool last = false) {
  AppendFormat(&out->text, "  \"%s\": [", key);
  for (size_t i = 0; i < list.size(); ++i) {
    AppendFormat(&out->text, "%s\n    %s", i ? "," : "", item(list[i]).c_str());
    out->Line();
  }
  out->text += list.empty() ? "]" : "\n  ]";
  out->text += last ? "\n" : ",\n";
}

}  // namespace

std::optional<RunPlan> PlanRun(CheckFailure* failure) {
  Planner planner;
  if (ReturnCode rc = planner.LoadAreas()) {
    *failure = {kAreaDat, rc};
    return std::nullopt;
  }
  if (ReturnCode rc = planner.LoadIndex()) {
    *failure = {kIndex, rc};
    return std::nullopt;
  }
  planner.Rebuild();
  // Without an area zub scans nothing and leaves request.idx as it is.
  if (planner.plan().areas > 0) planner.Scan();
  return std::move(planner.plan());
}

void PlanText(const std::string& base, const RunPlan& plan, const CodePage& page,
              const PlanSpill& spill) {
  PlanOut sink(spill);
  std::string& out = sink.text;
  auto number = [&](const char* label, unsigned long long value) {
    AppendFormat(&out, "%-20s%9llu\n", label, value);
  };
  const std::unique_ptr<CodePage> utf8 = CodePage::Open("UTF-8");
  AppendFormat(&out, "%-20s%s\n", "base", utf8->Text(base).c_str());
  number("areas", plan.areas);
  number("index entries", plan.entries);
  number("dropped", plan.drops.size());
  number("kept", plan.entries - plan.drops.size());
  number("duplicate pairs", plan.pairs.size());
  number("request.idx entries", plan.request.size());
  if (plan.entries == 0) return;
  out += '\n';
  for (const PlannedDrop& drop : plan.drops) {
    AppendFormat(&out, "%-9s%s\n", "drop", EntryText(page, drop.entry).c_str());
    AppendLog(&out, page, drop.log);
    sink.Line();
  }
  for (const PlannedPair& pair : plan.pairs) {
    AppendFormat(
        &out, "%-9spositions %u and %u: %s; %s: the %s wins, %s\n", "pair", pair.position,
        pair.position + 1, SideText(page, pair.first).c_str(), SideText(page, pair.second).c_str(),
        pair.firstWins ? "first" : "second",
        std::string_view(Why(pair)) == "equal" ? "the dates are equal" : "its date is the later");
    AppendLog(&out, page, pair.first.log);
    AppendLog(&out, page, pair.second.log);
    sink.Line();
  }
  for (size_t r = 0; r < plan.request.size(); ++r) {
    AppendFormat(&out, "%-9s%zu: %s\n", "request", r, EntryText(page, plan.request[r]).c_str());
    sink.Line();
  }
}

void PlanJson(const std::string& base, const RunPlan& plan, const CodePage& page,
              const PlanSpill& spill) {
  PlanOut sink(spill);
  std::string& out = sink.text;
  out = "{\n";
  AppendFormat(&out, "  \"format\": %u,\n", kPlanJsonFormat);
  const std::unique_ptr<CodePage> utf8 = CodePage::Open("UTF-8");
  AppendFormat(&out, "  %s,\n", JsonText(*utf8, "base", base).c_str());
  AppendFormat(&out, "  \"areas\": %u,\n  \"entries\": %llu,\n", plan.areas,
               static_cast<unsigned long long>(plan.entries));
  std::string drops;
  for (size_t i = 0; i < plan.drops.size(); ++i)
    AppendFormat(&drops, "%s%u", i ? ", " : "", plan.drops[i].entry.entry);
  AppendFormat(&out, "  \"drops\": [%s],\n", drops.c_str());
  JsonList(&sink, "dropped", plan.drops, [&](const PlannedDrop& drop) {
    return Format("{%s, \"log\": %s}", JsonEntry(page, drop.entry).c_str(),
                  JsonLog(page, drop.log).c_str());
  });
  JsonList(&sink, "pairs", plan.pairs, [&](const PlannedPair& pair) {
    return Format(
        "{\"position\": %u, \"first\": %s, \"second\": %s, \"winner\": \"%s\", \"why\": \"%s\"}",
        pair.position, JsonSide(page, pair.first).c_str(), JsonSide(page, pair.second).c_str(),
        pair.firstWins ? "first" : "second", Why(pair));
  });
  JsonList(
      &sink, "request", plan.request,
      [&](const PlannedEntry& entry) { return Format("{%s}", JsonEntry(page, entry).c_str()); },
      true);
  out += "}\n";
}
