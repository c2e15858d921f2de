// The check's result written out: as text (the summary, then one line per listed finding) and
// as one JSON document. Both list the same findings; the names and paths of the base's records
// are decoded from its code page, the text with control characters escaped, the JSON with each
// text's bytes beside its characters.
#include <string_view>

#include "common/support/format.h"
#include "tools/base_check.h"
#include "tools/code_page.h"

namespace {

// Guards the shared prefix in both writers. Only entry kinds have entry, name, area and record all
// set in a finding.
bool IsEntryKind(FindingKind kind) {
  return KindForm(kind) == FindingForm::kEntry;
}

// The findings of a kind not listed for the limit: kOutOfReach lists every files.dat, and its
// count is of records.
uint64_t NotListed(FindingKind kind, const FindingList& list, size_t listed) {
  // With 25 findings and 20 listed this gives 5. For kOutOfReach the same subtraction would mix
  // units: two files holding 300 such records between them would claim 298 more although both are
  // listed.
  return KindForm(kind) == FindingForm::kOutOfReach ? 0 : list.count() - listed;
}

// ---------------------------------------------------------------------------------------------
// Text

// The names of the Linux file system, in UTF-8: the base's directory as the user named it, and a
// path found under its UTF-8 spelling.
const CodePage& Utf8Page() {
  static const std::unique_ptr<CodePage> utf8 = CodePage::Open("UTF-8");
  return *utf8;
}

std::string PathText(const CodePage& page, const Finding& finding) {
  return finding.path ? page.Text(*finding.path) : "(no files.dat path)";
}

// JsonNumbers wraps this same text in brackets, so the separator has to stay valid between JSON
// array elements. An empty vector gives an empty string.
std::string EntryNumbers(const std::vector<uint32_t>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) AppendFormat(&text, i ? ", %u" : "%u", entries[i]);
  return text;
}

// ---------------------------------------------------------------------------------------------
// JSON

// The files.dat path of a finding, or null for both members when the area leads to none.
std::string JsonPath(const CodePage& page, const Finding& finding) {
  return finding.path ? JsonText(page, "path", *finding.path) : "\"path\": null, \"pathHex\": null";
}

std::string JsonNumbers(const std::vector<uint32_t>& numbers) {
  std::string json = "[";
  json += EntryNumbers(numbers);
  json += ']';
  return json;
}

// ---------------------------------------------------------------------------------------------
// Each kind's own part of a finding

// A finding being written: what its kind's part appends to.
struct Writing {
  const CodePage& page;
  const Finding& finding;
  std::string* out;
};
using Part = void (*)(const Writing&);

// The name that the record holds, for an entry whose record holds another one.
void RecordNameText(const Writing& w) {
  AppendFormat(w.out, ": the record holds %s", w.page.Text(w.finding.recordName).c_str());
}
void RecordNameJson(const Writing& w) {
  AppendFormat(w.out, ", %s", JsonText(w.page, "recordName", w.finding.recordName).c_str());
}

// What each kind writes after the common part of an entry's finding (its number, name, area and
// record; in JSON its path too): as text, and as JSON members. One row per kind, in the order of
// FB_FINDING_KINDS.
struct KindParts {
  FindingKind kind;
  Part text;
  Part json;
};

constexpr KindParts kKindParts[] = {
    {FindingKind::kNoArea, [](const Writing&) {}, [](const Writing&) {}},
    {FindingKind::kNoFilesDat,
     [](const Writing& w) {
       AppendFormat(w.out, ": %s RC = %u", PathText(w.page, w.finding).c_str(),
                    unsigned{w.finding.rc});
       if (w.finding.utf8Path) {
         AppendFormat(w.out, ", but there in UTF-8 as %s (area.dat holds the code page's bytes)",
                      Utf8Page().Text(*w.finding.utf8Path).c_str());
       }
     },
     [](const Writing& w) {
       AppendFormat(w.out, ", \"rc\": %u", unsigned{w.finding.rc});
       if (w.finding.utf8Path) {
         AppendFormat(w.out, ", %s", JsonText(Utf8Page(), "utf8Path", *w.finding.utf8Path).c_str());
       }
     }},
    {FindingKind::kPastEnd,
     [](const Writing& w) {
       const unsigned long long records = w.finding.fileRecords;
       AppendFormat(w.out, ": %s holds ", PathText(w.page, w.finding).c_str());
       if (records == 0)
         *w.out += "no record";
       else
         AppendFormat(w.out, records == 1 ? "%llu record" : "%llu records", records);
     },
     [](const Writing& w) {
       AppendFormat(w.out, ", \"records\": %llu",
                    static_cast<unsigned long long>(w.finding.fileRecords));
     }},
    {FindingKind::kOtherName, RecordNameText, RecordNameJson},
    {FindingKind::kCaseName, RecordNameText, RecordNameJson},
    {FindingKind::kFaulty,
     [](const Writing& w) {
       AppendFormat(w.out, ": no '.' in the name, flags 0x%04X", unsigned{w.finding.flags});
     },
     [](const Writing& w) { AppendFormat(w.out, ", \"flags\": %u", unsigned{w.finding.flags}); }},
    {FindingKind::kApart,
     [](const Writing& w) {
       AppendFormat(w.out, "%s: %zu entries in %llu runs: %s", w.page.Text(w.finding.name).c_str(),
                    w.finding.entries.size(), static_cast<unsigned long long>(w.finding.runs),
                    EntryNumbers(w.finding.entries).c_str());
     },
     [](const Writing& w) {
       AppendFormat(w.out, "%s, \"runs\": %llu, \"entries\": %s",
                    JsonText(w.page, "name", w.finding.name).c_str(),
                    static_cast<unsigned long long>(w.finding.runs),
                    JsonNumbers(w.finding.entries).c_str());
     }},
    {FindingKind::kCaseEqual,
     [](const Writing& w) {
       for (size_t i = 0; i < w.finding.names.size(); ++i)
         AppendFormat(w.out, i ? ", %s" : "%s", w.page.Text(w.finding.names[i]).c_str());
       AppendFormat(w.out, ": entries %s", EntryNumbers(w.finding.entries).c_str());
     },
     [](const Writing& w) {
       std::string names, hex;
       for (size_t i = 0; i < w.finding.names.size(); ++i) {
         const char* separator = i > 0 ? ", " : "";
         AppendFormat(&names, "%s%s", separator, w.page.Json(w.finding.names[i]).c_str());
         AppendFormat(&hex, "%s\"%s\"", separator, HexBytes(w.finding.names[i]).c_str());
       }
       AppendFormat(w.out, "\"names\": [%s], \"namesHex\": [%s], \"entries\": %s", names.c_str(),
                    hex.c_str(), JsonNumbers(w.finding.entries).c_str());
     }},
    {FindingKind::kUnreached,
     [](const Writing& w) {
       AppendFormat(w.out, "area %u record %llu %s: %s", w.finding.area,
                    static_cast<unsigned long long>(w.finding.record),
                    w.page.Text(w.finding.name).c_str(), PathText(w.page, w.finding).c_str());
     },
     [](const Writing& w) {
       AppendFormat(w.out, "\"area\": %u, \"record\": %llu, %s, %s", w.finding.area,
                    static_cast<unsigned long long>(w.finding.record),
                    JsonText(w.page, "name", w.finding.name).c_str(),
                    JsonText(w.page, "path", w.finding.path.value_or("")).c_str());
     }},
    // Its records out of reach, from `first` to `last`.
    {FindingKind::kOutOfReach,
     [](const Writing& w) {
       AppendFormat(w.out, "area %u records %llu to %llu: %s", w.finding.area,
                    static_cast<unsigned long long>(w.finding.record),
                    static_cast<unsigned long long>(w.finding.record + w.finding.outOfReach - 1),
                    PathText(w.page, w.finding).c_str());
     },
     [](const Writing& w) {
       AppendFormat(w.out, "\"area\": %u, \"first\": %llu, \"last\": %llu, %s", w.finding.area,
                    static_cast<unsigned long long>(w.finding.record),
                    static_cast<unsigned long long>(w.finding.record + w.finding.outOfReach - 1),
                    JsonText(w.page, "path", w.finding.path.value_or("")).c_str());
     }},
};

constexpr bool InKindOrder() {
  if (std::size(kKindParts) != kFindingKinds) return false;
  for (size_t k = 0; k < kFindingKinds; ++k)
    if (kKindParts[k].kind != kFindingKindList[k]) return false;
  return true;
}
static_assert(InKindOrder(), "one row per kind, in the order of FB_FINDING_KINDS");

const KindParts& PartsOf(FindingKind kind) {
  return kKindParts[static_cast<size_t>(kind)];
}

// The text of one finding after its kind's key.
std::string FindingText(const CodePage& page, FindingKind kind, const Finding& finding) {
  std::string text;
  if (IsEntryKind(kind)) {
    AppendFormat(&text, "entry %u %s area %u record %llu", finding.entry,
                 page.Text(finding.name).c_str(), finding.area,
                 static_cast<unsigned long long>(finding.record));
  }
  PartsOf(kind).text({page, finding, &text});
  return text;
}

// One finding as a JSON object.
std::string JsonFinding(const CodePage& page, FindingKind kind, const Finding& finding) {
  std::string json = "{";
  if (IsEntryKind(kind)) {
    AppendFormat(&json, "\"entry\": %u, %s, \"area\": %u, \"record\": %llu", finding.entry,
                 JsonText(page, "name", finding.name).c_str(), finding.area,
                 static_cast<unsigned long long>(finding.record));
    if (kind != FindingKind::kNoArea) {
      json += ", ";
      json += JsonPath(page, finding);
    }
  }
  PartsOf(kind).json({page, finding, &json});
  json += "}";
  return json;
}

}  // namespace

std::string CheckText(const std::string& base, const CheckResult& result, const CodePage& page) {
  std::string out;
  auto number = [&](const char* label, unsigned long long value) {
    AppendFormat(&out, "%-16s%9llu\n", label, value);
  };
  AppendFormat(&out, "%-16s%s\n", "base", Utf8Page().Text(base).c_str());
  number("areas", result.areas);
  number("index entries", result.entries);
  number("records", result.records);
  number("duplicate pairs", result.duplicatePairs);
  number("findings", result.findings());
  for (FindingKind kind : kFindingKindList) {
    AppendFormat(&out, "%-16s%9llu  %s\n", KindKey(kind),
                 static_cast<unsigned long long>(result.list(kind).count()), KindMeaning(kind));
  }
  if (result.findings() == 0) return out;
  out += '\n';
  for (FindingKind kind : kFindingKindList) {
    const FindingList& list = result.list(kind);
    const std::vector<Finding> listed = list.Listed();
    for (const Finding& finding : listed)
      AppendFormat(&out, "%-14s%s\n", KindKey(kind), FindingText(page, kind, finding).c_str());
    if (uint64_t more = NotListed(kind, list, listed.size())) {
      AppendFormat(&out, "%-14sand %llu more (--all lists them)\n", KindKey(kind),
                   static_cast<unsigned long long>(more));
    }
  }
  return out;
}

std::string CheckJson(const std::string& base, const CheckResult& result, const CodePage& page) {
  std::string out = "{\n";
  // The version of the document's layout: a reader that knows version N reads every document
  // that says N. A change that a reader could trip on raises it.
  AppendFormat(&out, "  \"format\": %u,\n", kCheckJsonFormat);
  // The directory as the user named it: a name of the Linux file system, in UTF-8.
  AppendFormat(&out, "  %s,\n", JsonText(Utf8Page(), "base", base).c_str());
  AppendFormat(&out,
               "  \"areas\": %u,\n  \"entries\": %llu,\n  \"records\": %llu,\n"
               "  \"duplicatePairs\": %llu,\n  \"findings\": %llu,\n",
               result.areas, static_cast<unsigned long long>(result.entries),
               static_cast<unsigned long long>(result.records),
               static_cast<unsigned long long>(result.duplicatePairs),
               static_cast<unsigned long long>(result.findings()));
  out += "  \"counts\": {\n";
  for (size_t k = 0; k < kFindingKinds; ++k) {
    const FindingKind kind = kFindingKindList[k];
    AppendFormat(&out, "    \"%s\": %llu%s\n", KindKey(kind),
                 static_cast<unsigned long long>(result.list(kind).count()),
                 k + 1 < kFindingKinds ? "," : "");
  }
  out += "  },\n  \"listed\": {\n";
  for (size_t k = 0; k < kFindingKinds; ++k) {
    const FindingKind kind = kFindingKindList[k];
    const std::vector<Finding> listed = result.list(kind).Listed();
    AppendFormat(&out, "    \"%s\": [", KindKey(kind));
    for (size_t i = 0; i < listed.size(); ++i)
      AppendFormat(&out, "%s\n      %s", i ? "," : "", JsonFinding(page, kind, listed[i]).c_str());
    AppendFormat(&out, "%s]%s\n", listed.empty() ? "" : "\n    ", k + 1 < kFindingKinds ? "," : "");
  }
  out += "  }\n}\n";
  return out;
}
