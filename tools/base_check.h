// The health check of a whole file base (fbdump --check): what a zub run cannot see. It reads
// area.dat, maxfiles.idx and every files.dat the area table names, each once and in one pass,
// through the service layer and with zub's path rules, and changes nothing. CheckBase gathers
// the findings; CheckText and CheckJson write them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/base/records.h"
#include "common/os/codes.h"

// The kinds of finding. FB_FINDING_KINDS is the one list of them, in the order of the output;
// each line gives:
//   name     the kind's FindingKind
//   key      its name in the output and in the JSON document ("no-area")
//   form     what one finding of it is about (FindingForm)
//   meaning  its line in the summary
// A new kind is one line here, and its text and JSON in check_output.cpp.
// clang-format off
#define FB_FINDING_KINDS(X)                                                                        \
  /* an entry whose area area.dat lacks */                                                         \
  X(kNoArea, "no-area", kEntry, "entries whose area is not in area.dat")                           \
  /* an entry whose files.dat cannot be read (missing, no path, unusable) */                       \
  X(kNoFilesDat, "no-files-dat", kEntry, "entries whose files.dat cannot be read")                 \
  /* an entry whose record lies past the end of its files.dat */                                   \
  X(kPastEnd, "past-end", kEntry, "entries whose record lies past the end of the files.dat")       \
  /* an entry whose record holds another name: never dropped; zub logs one it tests */            \
  X(kOtherName, "other-name", kEntry, "entries whose record holds another name")                   \
  /* an entry whose record holds its name in another case */                                       \
  X(kCaseName, "case-name", kEntry, "entries whose record holds their name in another case")       \
  /* an entry the next zub run drops (no '.' in the name, NoFile in its record) */                 \
  X(kFaulty, "faulty", kEntry, "entries the next zub run drops as faulty")                         \
  /* a name whose entries do not all stand next to each other */                                   \
  X(kApart, "apart", kName, "names whose entries are not all neighbours")                          \
  /* names equal apart from the case of their letters in the code page */                          \
  X(kCaseEqual, "case-equal", kName, "names equal to another one apart from case")                 \
  /* a files.dat record up to number 65535 that no entry reaches */                                \
  X(kUnreached, "unreached", kRecord, "files.dat records that no index entry reaches")             \
  /* the records from number 65536 on, which no entry can reach (its record number has 16 */       \
  /* bits): counted, in all and per files.dat, not one by one */                                   \
  X(kOutOfReach, "out-of-reach", kOutOfReach,                                                      \
    "files.dat records past 65535, which no index entry can reach")
// clang-format on

// What one finding of a kind is about.
enum class FindingForm {
  kEntry,       // an index entry
  kName,        // a name and its entries
  kRecord,      // a files.dat record
  kOutOfReach,  // the records of one files.dat past the last an entry can reach
};

enum class FindingKind {
#define FB_FINDING_KIND(name, key, form, meaning) name,
  FB_FINDING_KINDS(FB_FINDING_KIND)
#undef FB_FINDING_KIND
};

// Every kind, in the order of the output.
inline constexpr FindingKind kFindingKindList[] = {
#define FB_FINDING_KIND(name, key, form, meaning) FindingKind::name,
    FB_FINDING_KINDS(FB_FINDING_KIND)
#undef FB_FINDING_KIND
};
inline constexpr size_t kFindingKinds = std::size(kFindingKindList);

// What the list says of each kind, by kind: its name as the output and the JSON show it
// ("no-area"), what it means, and the form of its findings.
struct FindingKindInfo {
  const char* key;
  const char* meaning;
  FindingForm form;
};
inline constexpr FindingKindInfo kFindingKindInfo[] = {
#define FB_FINDING_KIND(name, key, form, meaning) {key, meaning, FindingForm::form},
    FB_FINDING_KINDS(FB_FINDING_KIND)
#undef FB_FINDING_KIND
};
constexpr const char* KindKey(FindingKind kind) {
  return kFindingKindInfo[static_cast<size_t>(kind)].key;
}
constexpr const char* KindMeaning(FindingKind kind) {
  return kFindingKindInfo[static_cast<size_t>(kind)].meaning;
}
constexpr FindingForm KindForm(FindingKind kind) {
  return kFindingKindInfo[static_cast<size_t>(kind)].form;
}

// One finding. Which fields are set depends on the kind:
//   entry kinds: entry, name, area, record; path (not for kNoArea) and
//     kNoFilesDat: rc, and utf8Path when the path is missing as stored but its UTF-8 spelling
//     finds the file (a migration renamed it); kPastEnd: fileRecords; kOtherName, kCaseName:
//     recordName; kFaulty: flags
//   kApart: name, runs, entries
//   kCaseEqual: names (each spelling, in the order of their first entries), entries
//   kUnreached: area (the first area leading to the file), record, name (the record's), path
//   kOutOfReach (one per files.dat that has such records): area, path, record = the first of
//     them (65536), outOfReach
// Every field has its initializer, so that a finding is made with only its kind's fields named
// ({.flags = flags}).
struct Finding {
  uint64_t order = 0;  // its place in its kind's list: the entry number, or file and record
  uint32_t entry = 0;
  uint32_t area = 0;
  uint64_t record = 0;
  ReturnCode rc = kNoError;  // kNoFilesDat: the code of the open or read that failed
  uint64_t fileRecords = 0;  // kPastEnd: the records the files.dat holds
  uint16_t flags = 0;        // kFaulty: the record's flags word
  uint64_t runs = 0;         // kApart: the runs of neighbours the name's entries stand in
  uint64_t outOfReach = 0;   // kOutOfReach: how many records lie past the last reachable one
  std::string name{};
  std::string recordName{};
  std::optional<std::string> path{};  // none: the area leads to no files.dat path
  std::optional<std::string> utf8Path{};
  std::vector<std::string> names{};
  std::vector<uint32_t> entries{};
};

// The findings of one kind: how many there are, and the first `limit` of them by their order.
class FindingList {
 public:
  explicit FindingList(size_t limit = SIZE_MAX) : limit_(limit) {}
  // Whether a finding of this order would be kept (build it only then); counts it either way,
  // as `count` findings (a kOutOfReach finding counts its records).
  bool Count(uint64_t order, uint64_t count = 1);
  // Keeps a finding for which Count said true.
  void Keep(Finding finding);
  uint64_t count() const { return count_; }
  // The kept findings in their order.
  std::vector<Finding> Listed() const;

 private:
  size_t limit_;
  uint64_t count_ = 0;
  std::vector<Finding> kept_;  // a heap by order, the greatest on top, while the limit applies
};

struct CheckResult {
  uint32_t areas = 0;
  uint64_t entries = 0;
  uint64_t records = 0;         // of every files.dat that was read
  uint64_t duplicatePairs = 0;  // neighbouring equal names among the entries the next run keeps
  std::array<FindingList, kFindingKinds> lists;  // by kind

  FindingList& list(FindingKind kind) { return lists[static_cast<size_t>(kind)]; }
  const FindingList& list(FindingKind kind) const { return lists[static_cast<size_t>(kind)]; }
  // Every finding of every kind, with every record out of reach.
  uint64_t findings() const;
  // The entries that the next zub run drops (faulty), or reads and cannot judge: an entry it
  // tests (no '.' in the name) or one of a duplicate pair it resolves, whose record it cannot
  // read (no-area, no-files-dat, past-end), and a tested entry whose record holds another name
  // (other-name). Each of them is one of the problems the run reports; findings of entries the
  // run never reads (a name with '.' outside a pair) are not among them.
  uint64_t droppedOrUntestable = 0;
};

// Why the check could not start: the file and the code of its failed open or read.
struct CheckFailure {
  const char* file = nullptr;  // "area.dat" or "maxfiles.idx"
  ReturnCode rc = kNoError;
};

// The first findings listed per kind unless every one is asked for.
inline constexpr size_t kListedPerKind = 20;

class CodePage;

// Reads area.dat in the current directory through zub's loader (LoadAreaDat: record 0 states
// the stride, 1056 bytes held per area, at most 65536 areas, one record at a time) and calls
// `each` with every area's record, in order. Returns 0, or LoadAreaDat's code (kErrorHandleEof:
// too short to state the stride; kErrorInvalidParameter: a stride too short to hold an area;
// kErrorInvalidData: a file with holes).
ReturnCode ForEachAreaRecord(const std::function<void(const AreaRecord&)>& each);

// Checks the base in the current directory, listing at most `limit` findings per kind (and every
// files.dat with records out of reach). The texts of the base are in code page `page`: names
// equal apart from case are found by its letters, and a missing files.dat is looked for under
// its path's UTF-8 spelling too; without it, only ASCII letters fold and nothing is looked for.
// Returns the result, or the failure when area.dat or maxfiles.idx cannot be read.
std::optional<CheckResult> CheckBase(size_t limit, CheckFailure* failure,
                                     const CodePage* page = nullptr);

// The result as text: the summary lines, then, after a blank line, one line per listed finding
// (and per kind cut short, how many more there are). `base` is the directory as the user named
// it, with its control bytes escaped. Names and paths of the records decoded from `page` to
// UTF-8, with their control characters escaped (CodePage::Text).
std::string CheckText(const std::string& base, const CheckResult& result, const CodePage& page);

// The result as one JSON document in UTF-8. Each name or path of the records is two members:
// the text decoded from `page` ("name") and its bytes in hex ("nameHex"); the base's directory
// likewise, decoded as UTF-8. Its first member, "format", is kCheckJsonFormat.
std::string CheckJson(const std::string& base, const CheckResult& result, const CodePage& page);

// The version of the JSON document's layout: 2 since names are decoded and their bytes given
// beside them in hex (1 gave each byte as the character of its number).
inline constexpr unsigned kCheckJsonFormat = 2;
