// The check's reading and its findings. area.dat and maxfiles.idx are read whole; every
// files.dat is read once, from its start to its end in blocks, while the entries that lead to it
// (sorted by record number) are held against its records, up to the last record an entry can
// reach (number 65535): the records after it are counted from the file's size, not read. Then the
// names of the entries the next zub run keeps are sorted once to find equal names that are not
// neighbours. Memory: the index, one sort key of 8 bytes per entry, then one of 16 bytes per kept
// entry, one block, and the findings that are listed (at most 65536 unreached records per
// files.dat with --all).
#include "tools/base_check.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "common/records.h"

namespace {

constexpr const char* kAreaDat = "area.dat";
constexpr const char* kIndex = "maxfiles.idx";

// The highest area number plus one: an area number has 16 bits.
constexpr uint64_t kMaxAreas = 65536;

// The highest record number plus one: a record number has 16 bits too.
constexpr uint64_t kReachableRecords = 65536;

// A files.dat is read in blocks of this size (and a record's length more at most).
constexpr size_t kBlock = 256 * 1024;

// Reads what is left of the open `file` into `bytes`, up to its end.
ReturnCode ReadRest(HFile* file, std::string* bytes) {
  FileStatus status;
  ReturnCode rc = DosQueryFileInfo(file, &status);
  if (rc != kNoError) return rc;
  // The size is a hint: the file is read up to the end it has while it is read.
  bytes->resize(static_cast<size_t>(status.cbFile) + 1);
  size_t have = 0;
  for (;;) {
    size_t got = 0;
    rc = DosRead(file, bytes->data() + have, bytes->size() - have, &got);
    if (rc != kNoError) return rc;
    have += got;
    if (have < bytes->size()) break;
    bytes->resize(bytes->size() * 2);
  }
  bytes->resize(have);
  return kNoError;
}

// Opens `path` for reading and reads it whole.
ReturnCode ReadWholeFile(const char* path, std::string* bytes) {
  HFile file;
  ReturnCode rc = DosOpen(path, OpenMode::kReadExisting, &file);
  if (rc != kNoError) return rc;
  rc = ReadRest(&file, bytes);
  DosClose(&file);
  return rc;
}

// Whether two names are equal apart from the case of the ASCII letters.
char Folded(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

// A files.dat that one or more areas lead to (the same device and inode), read once.
struct DatFile {
  uint16_t firstArea = 0;
  const std::string* path = nullptr;
};

class Check {
 public:
  explicit Check(size_t limit) {
    for (FindingKind kind : kFindingKindList) {
      const bool perFile = KindForm(kind) == FindingForm::kOutOfReach;
      result_.list(kind) = FindingList(perFile ? SIZE_MAX : limit);
    }
  }

  // Reads area.dat as zub does: record 0 states the stride, 1056 bytes held per area.
  ReturnCode LoadAreas() {
    std::string bytes;
    ReturnCode rc = ReadWholeFile(kAreaDat, &bytes);
    if (rc != kNoError) return rc;
    const RecordLength stated =
        AreaDatRecordLength(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (stated.status == RecordLength::kNotStated) return kErrorHandleEof;
    if (stated.status == RecordLength::kTooShort) return kErrorInvalidParameter;
    const uint64_t count = std::min<uint64_t>(bytes.size() / stated.value, kMaxAreas);
    paths_.reserve(count);
    for (uint64_t k = 0; k < count; ++k) {
      uint8_t held[AreaRecord::kSize];
      HoldRecordBytes(bytes, k * stated.value, AreaRecord::kSize, held);
      paths_.push_back(FilesDatPath(AreaRecord{held}));
    }
    result_.areas = static_cast<uint32_t>(count);
    return kNoError;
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
    // The entries that lead to a files.dat, by file, record number and entry number.
    std::vector<uint64_t> keys;
    keys.reserve(entries_.size());
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      const uint16_t area = entries_[i].areaNumber();
      if (area >= paths_.size()) {
        EntryFinding(FindingKind::kNoArea, i, nullptr, 0, {});
      } else if (areaFile_[area] < 0) {
        // An area whose files.bbs path holds no '.' leads to no file: zub reads nothing there.
        EntryFinding(FindingKind::kNoFilesDat, i, nullptr, kErrorPathNotFound, {});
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
    for (size_t p = 0; p + 1 < kept.size(); ++p)
      result_.duplicatePairs += entries_[kept[p]].sameName(entries_[kept[p + 1]]);

    // The name with its letters in upper case, as two big-endian numbers: comparing the numbers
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
      for (size_t b = 0; b < name.size(); ++b) folded[b] = static_cast<uint8_t>(Folded(name[b]));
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
  // A finding about entry `i`. `value` and `recordName` as Finding says for the kind.
  void EntryFinding(FindingKind kind, uint32_t i, const std::string* path, uint64_t value,
                    std::string_view recordName) {
    FindingList& list = result_.list(kind);
    if (!list.Count(i)) return;
    Finding finding;
    finding.order = i;
    finding.entry = i;
    finding.name = entries_[i].name();
    finding.area = entries_[i].areaNumber();
    finding.record = entries_[i].recordNumber();
    finding.value = value;
    finding.recordName = recordName;
    if (path) finding.path = *path;
    list.Keep(std::move(finding));
  }

  // Reads files.dat `f` from its start to its end and holds the entries `[key, end)` (all that
  // lead to it, by record number) against its records, as zub reads them one by one: the record
  // length is byte 13 of record 0 (at least kZubMinRecordLength), and record r is there when the
  // file holds its first min(length, 64) bytes.
  void ReadDatFile(uint32_t f, const uint64_t* key, const uint64_t* end) {
    const std::string* path = files_[f].path;
    auto entryOf = [](uint64_t k) { return static_cast<uint32_t>(k); };
    auto recordOf = [](uint64_t k) { return static_cast<uint16_t>(k >> 32); };
    auto failAll = [&](ReturnCode rc) {
      for (; key != end; ++key) EntryFinding(FindingKind::kNoFilesDat, entryOf(*key), path, rc, {});
    };
    HFile file;
    ReturnCode rc = DosOpen(path->c_str(), OpenMode::kReadExisting, &file);
    if (rc != kNoError) return failAll(rc);

    std::vector<uint8_t> buffer(kBlock + 255);
    size_t have = 0;      // bytes in the buffer
    size_t position = 0;  // where the next record starts in it
    bool ended = false;   // the file's end is in the buffer
    auto fill = [&] {
      std::copy(buffer.begin() + position, buffer.begin() + have, buffer.begin());
      have -= position;
      position = 0;
      size_t got = 0;
      rc = DosRead(&file, buffer.data() + have, buffer.size() - have, &got);
      have += got;
      ended = rc == kNoError && have < buffer.size();
    };
    fill();
    const RecordLength stated = FilesDatRecordLength(buffer.data(), have, kZubMinRecordLength);
    if (rc == kNoError && have > 0 && stated.status == RecordLength::kNotStated)
      rc = kErrorHandleEof;
    if (rc == kNoError && stated.status == RecordLength::kTooShort) rc = kErrorInvalidData;
    if (rc != kNoError) {
      DosClose(&file);
      return failAll(rc);
    }
    // An empty file holds no records: its entries lie past its end.
    const size_t length = stated.value;
    const size_t need = std::min<size_t>(length, FileRecord::kSize);
    uint64_t records = 0;
    while (length > 0) {
      if (records == kReachableRecords) {
        rc = CountOutOfReach(f, &file, length, need, &records);
        break;
      }
      if (have - position < length && !ended) fill();
      if (rc != kNoError) break;
      const size_t available = have - position;
      if (available < need) break;
      const uint8_t* record = buffer.data() + position;
      const std::string_view recordName = BoundedText(record, 0, FileRecord::kFileNameSize);
      const uint16_t flags = ReadU16(record, FileRecord::kFlagsOffset);
      bool reached = false;
      for (; key != end && recordOf(*key) == records; ++key) {
        reached = true;
        const uint32_t i = entryOf(*key);
        const std::string_view name = entries_[i].name();
        if (recordName != name) {
          EntryFinding(EqualIgnoringCase(recordName, name) ? FindingKind::kCaseName
                                                           : FindingKind::kOtherName,
                       i, path, 0, recordName);
        }
        if (!entries_[i].nameHasDot() && (flags & kFlagNoFile) != 0) {
          faulty_[i] = true;
          EntryFinding(FindingKind::kFaulty, i, path, flags, {});
        }
      }
      if (!reached) Unreached(f, records, recordName);
      ++records;
      if (available < length) break;  // the last record, cut short but there for zub
      position += length;
    }
    DosClose(&file);
    result_.records += records;
    if (rc != kNoError) return failAll(rc);
    for (; key != end; ++key) EntryFinding(FindingKind::kPastEnd, entryOf(*key), path, records, {});
  }

  // Counts the records of files.dat `f` (open as `file`) from number 65536 on, which no entry can
  // reach, by its size: record r is there when the file holds r * length + need bytes.
  ReturnCode CountOutOfReach(uint32_t f, HFile* file, size_t length, size_t need,
                             uint64_t* records) {
    FileStatus status;
    if (ReturnCode rc = DosQueryFileInfo(file, &status)) return rc;
    const uint64_t last = status.cbFile < need ? 0 : (status.cbFile - need) / length;
    if (last < kReachableRecords) return kNoError;  // the file shrank while it was read
    const uint64_t count = last + 1 - kReachableRecords;
    *records += count;
    FindingList& list = result_.list(FindingKind::kOutOfReach);
    if (!list.Count(f, count)) return kNoError;
    Finding finding;
    finding.order = f;
    finding.area = files_[f].firstArea;
    finding.record = kReachableRecords;
    finding.value = count;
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
        finding.value = runs;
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

  CheckResult result_;
  std::vector<std::optional<std::string>> paths_;  // per area
  std::vector<int32_t> areaFile_;                  // per area: its DatFile, or -1 for none
  std::vector<DatFile> files_;
  std::vector<IndexEntry> entries_;
  std::vector<bool> faulty_;  // per entry: the next zub run drops it
};

}  // namespace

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

std::optional<CheckResult> CheckBase(size_t limit, CheckFailure* failure) {
  Check check(limit);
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
