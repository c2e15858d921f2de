// The check's reading and its findings. area.dat is read one record at a time, as zub reads it,
// and maxfiles.idx whole; every
// files.dat is read once, from its start to its end in blocks, while the entries that lead to it
// (sorted by record number) are held against its records, up to the last record an entry can
// reach (number 65535): the records after it are counted from the file's size, not read. Then the
// names of the entries the next zub run keeps are sorted once to find equal names that are not
// neighbours. Memory: the index, one sort key of 8 bytes per entry, then one of 16 bytes per kept
// entry, four flags per entry, one block, and the findings that are listed (at most 65536 unreached
// records per files.dat with --all).
#include "tools/base_check.h"

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "common/base/area_dat.h"
#include "common/base/base_names.h"
#include "common/base/block_reader.h"
#include "common/base/file_base_rules.h"
#include "common/base/files_dat.h"
#include "common/base/records.h"
#include "common/os/ascii.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"
#include "tools/code_page.h"

namespace {

// The highest record number plus one: a record number has 16 bits too.
constexpr uint64_t kReachableRecords = 65536;

// A files.dat is read in blocks of this size (and a record's length more at most).
constexpr size_t kBlock = 256 * 1024 + 255;

// A files.dat that one or more areas lead to (the same device and inode), read once.
struct DatFile {
  uint16_t firstArea = 0;
  const std::string* path = nullptr;
};

// The sort key of an entry that leads to a files.dat: file, record number, entry number.
uint32_t EntryOf(uint64_t key) {
  return static_cast<uint32_t>(key);
}
uint16_t RecordOf(uint64_t key) {
  return static_cast<uint16_t>(key >> 32);
}

// One files.dat while it is read: the entries that lead to it not yet held against their
// records, and the records seen so far.
struct DatReading {
  uint32_t file = 0;
  const std::string* path = nullptr;
  const uint64_t* next = nullptr;  // the sort keys of the entries still to hold, by record
  const uint64_t* end = nullptr;
  uint64_t records = 0;
};

class Check {
 public:
  Check(size_t limit, const CodePage* page) : page_(page) {
    for (FindingKind kind : kFindingKindList) {
      const bool perFile = KindForm(kind) == FindingForm::kOutOfReach;
      result_.list(kind) = FindingList(perFile ? SIZE_MAX : limit);
    }
  }

  // Reads area.dat as zub does: each area's files.dat path.
  ReturnCode LoadAreas() {
    ReturnCode rc =
        ForEachAreaRecord([&](const AreaRecord& area) { paths_.push_back(FilesDatPath(area)); });
    result_.areas = static_cast<uint32_t>(paths_.size());
    return rc;
  }

  // Reads maxfiles.idx whole; bytes after the last whole entry are left aside, as zub does.
  ReturnCode LoadIndex() {
    HFile file;
    ReturnCode rc = DosOpen(kIndex, OpenMode::kReadExisting, &file);
    if (rc != kNoError) return rc;
    FileStatus status;
    rc = DosQueryFileInfo(&file, &status);
    if (rc == kNoError) {
      entries_.resize(static_cast<size_t>(status.cbFile / IndexEntry::kSize));
      size_t got = 0;
      rc = DosRead(&file, entries_.data(), entries_.size() * IndexEntry::kSize, &got);
      entries_.resize(got / IndexEntry::kSize);  // a file that shrank meanwhile ends sooner
    }
    DosClose(&file);
    result_.entries = entries_.size();
    return rc;
  }

  // Puts the areas that lead to one file together: each file is read once.
  void FindDatFiles() {
    areaFile_.assign(paths_.size(), -1);
    std::map<std::pair<uint64_t, uint64_t>, int32_t> byIdentity;
    for (size_t k = 0; k < paths_.size(); ++k) {
      if (!paths_[k]) continue;
      FileIdentity identity;
      const bool known = DosQueryPathIdentity(paths_[k]->c_str(), &identity) == kNoError;
      if (known) {
        auto found = byIdentity.find({identity.device, identity.inode});
        if (found != byIdentity.end()) {
          areaFile_[k] = found->second;
          continue;
        }
      }
      areaFile_[k] = static_cast<int32_t>(files_.size());
      if (known) byIdentity[{identity.device, identity.inode}] = areaFile_[k];
      files_.push_back({static_cast<uint16_t>(k), &*paths_[k]});
    }
  }

  // Holds every entry against its area and its files.dat record.
  void CheckEntries() {
    faulty_.assign(entries_.size(), false);
    unreadable_.assign(entries_.size(), false);
    otherName_.assign(entries_.size(), false);
    // The entries that lead to a files.dat, by file, record number and entry number.
    std::vector<uint64_t> keys;
    keys.reserve(entries_.size());
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      const uint16_t area = entries_[i].areaNumber();
      if (area >= paths_.size()) {
        EntryFinding(FindingKind::kNoArea, i, nullptr);
      } else if (areaFile_[area] < 0) {
        // An area whose files.bbs path holds no '.' leads to no file: zub reads nothing there.
        EntryFinding(FindingKind::kNoFilesDat, i, nullptr, {.rc = kErrorPathNotFound});
      } else {
        keys.push_back(uint64_t(areaFile_[area]) << 48 |
                       uint64_t(entries_[i].recordNumber()) << 32 | i);
      }
    }
    std::sort(keys.begin(), keys.end());
    size_t next = 0;
    for (uint32_t f = 0; f < files_.size(); ++f) {
      size_t end = next;
      while (end < keys.size() && keys[end] >> 48 == f) ++end;
      ReadDatFile(f, keys.data() + next, keys.data() + end);
      next = end;
    }
  }

  // Finds equal names apart and names equal apart from case, and counts the pairs zub resolves,
  // among the entries the next run keeps, in their order.
  void CheckNames() {
    std::vector<uint32_t> kept;  // the entry number of each kept position
    kept.reserve(entries_.size());
    for (uint32_t i = 0; i < entries_.size(); ++i)
      if (!faulty_[i]) kept.push_back(i);
    std::vector<bool> paired(entries_.size(), false);  // a side of a pair the run resolves
    for (size_t p = 0; p + 1 < kept.size(); ++p) {
      if (!entries_[kept[p]].sameName(entries_[kept[p + 1]])) continue;
      ++result_.duplicatePairs;
      paired[kept[p]] = paired[kept[p + 1]] = true;
    }
    // What the run cannot judge among the entries it reads, and what it drops.
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      const bool tested = RebuildTests(entries_[i]);
      result_.droppedOrUntestable +=
          faulty_[i] || (unreadable_[i] && (tested || paired[i])) || (otherName_[i] && tested);
    }

    // The name with its letters in upper case (in the code page), as two big-endian numbers:
    // comparing the numbers
    // compares the folded names byte by byte.
    struct NameKey {
      uint64_t high;
      uint32_t low;
      uint32_t position;
    };
    std::vector<NameKey> keys(kept.size());
    for (uint32_t p = 0; p < kept.size(); ++p) {
      uint8_t folded[IndexEntry::kNameSize] = {};
      std::string_view name = entries_[kept[p]].name();
      for (size_t b = 0; b < name.size(); ++b) {
        const auto byte = static_cast<uint8_t>(name[b]);
        folded[b] = page_ ? page_->CaseFold()[byte] : static_cast<uint8_t>(AsciiUpper(name[b]));
      }
      uint64_t high = 0;
      uint32_t low = 0;
      for (size_t b = 0; b < 8; ++b) high = high << 8 | folded[b];
      for (size_t b = 8; b < 12; ++b) low = low << 8 | folded[b];
      keys[p] = {high, low, p};
    }
    auto name = [&](const NameKey& key) { return entries_[kept[key.position]].name(); };
    std::sort(keys.begin(), keys.end(), [&](const NameKey& a, const NameKey& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      int order = name(a).compare(name(b));
      return order != 0 ? order < 0 : a.position < b.position;
    });
    for (size_t begin = 0; begin < keys.size();) {
      size_t end = begin + 1;
      while (end < keys.size() && keys[end].high == keys[begin].high &&
             keys[end].low == keys[begin].low)
        ++end;
      NameGroup(keys.data() + begin, keys.data() + end, kept, name);
      begin = end;
    }
  }

  CheckResult& result() { return result_; }

 private:
  // A finding about entry `i`: `detail` holds the fields of its kind (Finding says which), and
  // `recordName` the name its record holds.
  void EntryFinding(FindingKind kind, uint32_t i, const std::string* path, Finding detail = {},
                    std::string_view recordName = {}) {
    if (kind == FindingKind::kNoArea || kind == FindingKind::kNoFilesDat ||
        kind == FindingKind::kPastEnd)
      unreadable_[i] = true;
    if (kind == FindingKind::kOtherName) otherName_[i] = true;
    FindingList& list = result_.list(kind);
    if (!list.Count(i)) return;
    detail.order = i;
    detail.entry = i;
    detail.name = entries_[i].name();
    detail.area = entries_[i].areaNumber();
    detail.record = entries_[i].recordNumber();
    detail.recordName = recordName;
    if (path) detail.path = *path;
    list.Keep(std::move(detail));
  }

  // Reads files.dat `f` from its start to its end and holds the entries `[key, end)` (all that
  // lead to it, by record number) against its records as zub reads them one by one, by the
  // rules of common/files_dat.h: the record length is byte 13 of record 0 (at least
  // kZubMinRecordLength), and record r is there when the file holds its first FieldBytes().
  void ReadDatFile(uint32_t f, const uint64_t* key, const uint64_t* end) {
    DatReading dat{f, files_[f].path, key, end};
    HFile file;
    RecordBlockReader reader(&file, kBlock);
    ReturnCode rc = DosOpen(dat.path->c_str(), OpenMode::kReadExisting, &file);
    if (rc == kNoError) rc = reader.Read();
    const std::span<const uint8_t> head = reader.Rest();
    const RecordLength stated = FilesDatRecordLength(head.data(), head.size(), kZubMinRecordLength);
    if (rc == kNoError && !head.empty() && stated.status == RecordLength::kNotStated)
      rc = kErrorHandleEof;
    if (rc == kNoError && stated.status == RecordLength::kTooShort) rc = kErrorInvalidData;
    // An empty file holds no records: its entries lie past its end.
    if (rc == kNoError && !head.empty())
      rc = ReadRecords(&dat, FilesDatLayout{stated.value}, &file, &reader);
    if (file.isOpen()) DosClose(&file);
    result_.records += dat.records;
    const std::optional<std::string> utf8Path = Utf8Spelling(*dat.path, rc);
    for (; dat.next != dat.end; ++dat.next) {
      if (rc != kNoError)
        EntryFinding(FindingKind::kNoFilesDat, EntryOf(*dat.next), dat.path,
                     {.rc = rc, .utf8Path = utf8Path});
      else
        EntryFinding(FindingKind::kPastEnd, EntryOf(*dat.next), dat.path,
                     {.fileRecords = dat.records});
    }
  }

  // The UTF-8 spelling of the files.dat `path` that is missing as stored (`rc`), when the file is
  // there under it: the migration to UTF-8 names renamed the area's directory or its files.dat,
  // and area.dat keeps the code page's bytes.
  std::optional<std::string> Utf8Spelling(const std::string& path, ReturnCode rc) const {
    if (!page_ || (rc != kErrorFileNotFound && rc != kErrorPathNotFound)) return std::nullopt;
    // Asked once per missing files.dat.
    std::optional<std::string> utf8 = page_->Utf8(path);
    FileIdentity identity;
    if (!utf8 || *utf8 == path || DosQueryPathIdentity(utf8->c_str(), &identity) != kNoError)
      return std::nullopt;
    return utf8;
  }

  // Holds the records of the files.dat that `reader` reads (its first block read) against the
  // entries that lead to them, up to the last record an entry can reach; the records after it
  // are counted from the file's size.
  ReturnCode ReadRecords(DatReading* dat, FilesDatLayout layout, HFile* file,
                         RecordBlockReader* reader) {
    reader->SetRecordLength(layout.recordLength);
    for (;;) {
      const size_t whole = static_cast<size_t>(
          std::min<uint64_t>(reader->Records(), kReachableRecords - dat->records));
      for (size_t r = 0; r < whole; ++r) HoldRecord(dat, reader->Record(r));
      reader->Take(whole);
      if (dat->records == kReachableRecords) return CountOutOfReach(dat, file, layout);
      if (reader->ended()) break;
      if (ReturnCode rc = reader->Read()) return rc;
    }
    // The last record, cut short by the file's end, is there for zub when it holds FieldBytes().
    const std::span<uint8_t> rest = reader->Rest();
    if (layout.Readable(rest.size())) HoldRecord(dat, rest.data());
    return kNoError;
  }

  // Holds record number dat->records, at `record`, against the entries that lead to it.
  void HoldRecord(DatReading* dat, const uint8_t* record) {
    const std::string_view recordName = BoundedText(record, 0, FileRecord::kFileNameSize);
    const uint16_t flags = ReadU16(record, FileRecord::kFlagsOffset);
    bool reached = false;
    for (; dat->next != dat->end && RecordOf(*dat->next) == dat->records; ++dat->next) {
      reached = true;
      const uint32_t i = EntryOf(*dat->next);
      const std::string_view name = entries_[i].name();
      if (recordName != name) {
        EntryFinding(EqualIgnoringAsciiCase(recordName, name) ? FindingKind::kCaseName
                                                              : FindingKind::kOtherName,
                     i, dat->path, {}, recordName);
      }
      if (RebuildDrops(entries_[i], RecordSeen{recordName, flags})) {
        faulty_[i] = true;
        EntryFinding(FindingKind::kFaulty, i, dat->path, {.flags = flags});
      }
    }
    if (!reached) Unreached(dat->file, dat->records, recordName);
    ++dat->records;
  }

  // Counts the records of the files.dat (open as `file`) from number 65536 on, which no entry
  // can reach, by its size (FilesDatLayout::ReadableRecords).
  ReturnCode CountOutOfReach(DatReading* dat, HFile* file, FilesDatLayout layout) {
    FileStatus status;
    if (ReturnCode rc = DosQueryFileInfo(file, &status)) return rc;
    const uint64_t there = layout.ReadableRecords(status.cbFile);
    if (there <= kReachableRecords) return kNoError;  // the file shrank while it was read
    const uint64_t count = there - kReachableRecords;
    dat->records += count;
    const uint32_t f = dat->file;
    FindingList& list = result_.list(FindingKind::kOutOfReach);
    if (!list.Count(f, count)) return kNoError;
    Finding finding;
    finding.order = f;
    finding.area = files_[f].firstArea;
    finding.record = kReachableRecords;
    finding.outOfReach = count;
    finding.path = *files_[f].path;
    list.Keep(std::move(finding));
    return kNoError;
  }

  void Unreached(uint32_t f, uint64_t record, std::string_view name) {
    FindingList& list = result_.list(FindingKind::kUnreached);
    const uint64_t order = uint64_t{f} << 40 | record;
    if (!list.Count(order)) return;
    Finding finding;
    finding.order = order;
    finding.area = files_[f].firstArea;
    finding.record = record;
    finding.name = name;
    finding.path = *files_[f].path;
    list.Keep(std::move(finding));
  }

  // The kept entries of one folded name, sorted by exact name and position.
  template <typename Key, typename NameOf>
  void NameGroup(const Key* begin, const Key* end, const std::vector<uint32_t>& kept,
                 const NameOf& name) {
    if (end - begin < 2) return;
    uint32_t spellings = 0;
    for (const Key* same = begin; same != end;) {
      const Key* last = same + 1;
      uint32_t runs = 1;
      for (; last != end && name(*last) == name(*same); ++last)
        runs += last->position != last[-1].position + 1;
      ++spellings;
      FindingList& apart = result_.list(FindingKind::kApart);
      if (runs > 1 && apart.Count(kept[same->position])) {
        Finding finding;
        finding.order = kept[same->position];
        finding.name = name(*same);
        finding.runs = runs;
        for (const Key* k = same; k != last; ++k) finding.entries.push_back(kept[k->position]);
        apart.Keep(std::move(finding));
      }
      same = last;
    }
    if (spellings < 2) return;
    // Each spelling in the order of its first entry, and every entry of the group.
    std::vector<uint32_t> firsts;
    Finding finding;
    for (const Key* k = begin; k != end; ++k) {
      finding.entries.push_back(kept[k->position]);
      if (k == begin || name(*k) != name(k[-1])) firsts.push_back(kept[k->position]);
    }
    std::sort(finding.entries.begin(), finding.entries.end());
    std::sort(firsts.begin(), firsts.end());
    FindingList& caseEqual = result_.list(FindingKind::kCaseEqual);
    if (!caseEqual.Count(finding.entries.front())) return;
    finding.order = finding.entries.front();
    for (uint32_t first : firsts) finding.names.emplace_back(entries_[first].name());
    caseEqual.Keep(std::move(finding));
  }

  const CodePage* page_;
  CheckResult result_;
  std::vector<std::optional<std::string>> paths_;  // per area
  std::vector<int32_t> areaFile_;                  // per area: its DatFile, or -1 for none
  std::vector<DatFile> files_;
  std::vector<IndexEntry> entries_;
  std::vector<bool> faulty_;      // per entry: the next zub run drops it
  std::vector<bool> unreadable_;  // per entry: its record cannot be read
  std::vector<bool> otherName_;   // per entry: its record holds another name
};

}  // namespace

ReturnCode ForEachAreaRecord(const std::function<void(const AreaRecord&)>& each) {
  return LoadAreaDat(
      kAreaDat, [](const AreaDatShape&) { return kNoError; },
      [&](uint32_t, const AreaRecord& area) { each(area); });
}

bool FindingList::Count(uint64_t order, uint64_t count) {
  count_ += count;
  if (kept_.size() < limit_) return true;
  return !kept_.empty() && order < kept_.front().order;
}

void FindingList::Keep(Finding finding) {
  auto later = [](const Finding& a, const Finding& b) { return a.order < b.order; };
  kept_.push_back(std::move(finding));
  std::push_heap(kept_.begin(), kept_.end(), later);
  if (kept_.size() > limit_) {
    std::pop_heap(kept_.begin(), kept_.end(), later);
    kept_.pop_back();
  }
}

std::vector<Finding> FindingList::Listed() const {
  std::vector<Finding> listed = kept_;
  std::sort(listed.begin(), listed.end(),
            [](const Finding& a, const Finding& b) { return a.order < b.order; });
  return listed;
}

uint64_t CheckResult::findings() const {
  uint64_t total = 0;
  for (const FindingList& list : lists) total += list.count();
  return total;
}

std::optional<CheckResult> CheckBase(size_t limit, CheckFailure* failure, const CodePage* page) {
  Check check(limit, page);
  if (ReturnCode rc = check.LoadAreas()) {
    *failure = {kAreaDat, rc};
    return std::nullopt;
  }
  if (ReturnCode rc = check.LoadIndex()) {
    *failure = {kIndex, rc};
    return std::nullopt;
  }
  check.FindDatFiles();
  check.CheckEntries();
  check.CheckNames();
  return std::move(check.result());
}
