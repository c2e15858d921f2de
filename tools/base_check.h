// The health check of a whole file base (fbdump --check): what a zub run cannot see. It reads
// area.dat, maxfiles.idx and every files.dat the area table names, each once and in one pass,
// through the service layer and with zub's path rules, and changes nothing. CheckBase gathers
// the findings; CheckText and CheckJson write them out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/os.h"

// The kinds of finding, in the order of the output.
enum class FindingKind {
  kNoArea,      // an entry whose area area.dat lacks
  kNoFilesDat,  // an entry whose files.dat cannot be read (missing, no path, unusable)
  kPastEnd,     // an entry whose record lies past the end of its files.dat
  kOtherName,   // an entry whose record holds another name
  kCaseName,    // an entry whose record holds its name in another case
  kFaulty,      // an entry the next zub run drops (no '.' in the name, NoFile in its record)
  kApart,       // a name whose entries do not all stand next to each other
  kCaseEqual,   // names equal apart from the case of ASCII letters
  kUnreached,   // a files.dat record up to number 65535 that no entry reaches
};
inline constexpr size_t kFindingKinds = 9;

// The name of a kind as the output and the JSON show it ("no-area"), and what it means.
const char* KindKey(FindingKind kind);
const char* KindMeaning(FindingKind kind);

// One finding. Which fields are set depends on the kind:
//   entry kinds: entry, name, area, record; path (not for kNoArea) and
//     kNoFilesDat: value = the open's code; kPastEnd: value = the records of the files.dat;
//     kOtherName, kCaseName: recordName; kFaulty: value = the record's flags word
//   kApart: name, value = the runs of neighbours, entries
//   kCaseEqual: names (each spelling, in the order of their first entries), entries
//   kUnreached: area (the first area leading to the file), record, name (the record's), path
//   a files.dat with records out of reach (CheckResult::outOfReach): area, path, record = the
//     first of them (65536), value = how many there are
struct Finding {
  uint64_t order = 0;  // its place in its kind's list: the entry number, or file and record
  uint32_t entry = 0;
  uint32_t area = 0;
  uint64_t record = 0;
  uint64_t value = 0;
  std::string name;
  std::string recordName;
  std::optional<std::string> path;  // none: the area leads to no files.dat path
  std::vector<std::string> names;
  std::vector<uint32_t> entries;
};

// The findings of one kind: how many there are, and the first `limit` of them by their order.
class FindingList {
 public:
  explicit FindingList(size_t limit = SIZE_MAX) : limit_(limit) {}
  // Whether a finding of this order would be kept (build it only then); counts it either way.
  bool Count(uint64_t order);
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
  std::array<FindingList, kFindingKinds> lists;
  // The records from number 65536 on, which no entry can reach (its record number has 16 bits):
  // counted, in all and per files.dat, not one by one.
  uint64_t outOfReach = 0;
  std::vector<Finding> outOfReachFiles;

  FindingList& list(FindingKind kind) { return lists[static_cast<size_t>(kind)]; }
  const FindingList& list(FindingKind kind) const { return lists[static_cast<size_t>(kind)]; }
  // Every finding of every kind, and every record out of reach.
  uint64_t findings() const;
};

// The key and the meaning of the count of records out of reach, as the output shows them.
inline constexpr const char* kOutOfReachKey = "out-of-reach";
inline constexpr const char* kOutOfReachMeaning =
    "files.dat records past 65535, which no index entry can reach";

// Why the check could not start: the file and the code of its failed open or read.
struct CheckFailure {
  const char* file = nullptr;  // "area.dat" or "maxfiles.idx"
  ReturnCode rc = kNoError;
};

// The first findings listed per kind unless every one is asked for.
inline constexpr size_t kListedPerKind = 20;

// Checks the base in the current directory, listing at most `limit` findings per kind. Returns
// the result, or the failure when area.dat or maxfiles.idx cannot be read.
std::optional<CheckResult> CheckBase(size_t limit, CheckFailure* failure);

// The result as text: the summary lines, then, after a blank line, one line per listed finding
// (and per kind cut short, how many more there are). `base` is the directory as the user named
// it. Names and paths with their control bytes escaped.
std::string CheckText(const std::string& base, const CheckResult& result);

// The result as one JSON document, in plain ASCII: every byte of a name or path below 0x20 or
// from 0x7F up is written as \u00HH, the character of the byte's number. Its first member,
// "format", is kCheckJsonFormat.
std::string CheckJson(const std::string& base, const CheckResult& result);

// The version of the JSON document's layout.
inline constexpr unsigned kCheckJsonFormat = 1;
