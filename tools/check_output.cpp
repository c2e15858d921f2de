// The check's result written out: as text (the summary, then one line per listed finding) and
// as one JSON document. Both list the same findings; the names and paths of the base's records
// are decoded from its code page, the text with control characters escaped, the JSON with each
// text's bytes beside its characters.
#include <string_view>

#include "common/support/format.h"
#include "tools/base_check.h"
#include "tools/code_page.h"

namespace {

bool IsEntryKind(FindingKind kind) {
  return KindForm(kind) == FindingForm::kEntry;
}

// The findings of a kind not listed for the limit: kOutOfReach lists every files.dat, and its
// count is of records.
uint64_t NotListed(FindingKind kind, const FindingList& list, size_t listed) {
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

std::string EntryNumbers(const std::vector<uint32_t>& entries) {
  std::string text;
  for (size_t i = 0; i < entries.size(); ++i) AppendFormat(&text, i ? ", %u" : "%u", entries[i]);
  return text;
}

// The text of one finding after its kind's key.
std::string FindingText(const CodePage& page, FindingKind kind, const Finding& finding) {
  std::string text;
  if (IsEntryKind(kind)) {
    AppendFormat(&text, "entry %u %s area %u record %llu", finding.entry,
                 page.Text(finding.name).c_str(), finding.area,
                 static_cast<unsigned long long>(finding.record));
  }
  switch (kind) {
    case FindingKind::kNoArea:
      break;
    case FindingKind::kNoFilesDat:
      AppendFormat(&text, ": %s RC = %u", PathText(page, finding).c_str(), unsigned{finding.rc});
      if (finding.utf8Path) {
        AppendFormat(&text, ", but there in UTF-8 as %s (area.dat holds the code page's bytes)",
                     Utf8Page().Text(*finding.utf8Path).c_str());
      }
      break;
    case FindingKind::kPastEnd: {
      const unsigned long long records = finding.fileRecords;
      AppendFormat(&text, ": %s holds ", PathText(page, finding).c_str());
      if (records == 0)
        text += "no record";
      else
        AppendFormat(&text, records == 1 ? "%llu record" : "%llu records", records);
      break;
    }
    case FindingKind::kOtherName:
    case FindingKind::kCaseName:
      AppendFormat(&text, ": the record holds %s", page.Text(finding.recordName).c_str());
      break;
    case FindingKind::kFaulty:
      AppendFormat(&text, ": no '.' in the name, flags 0x%04X", unsigned{finding.flags});
      break;
    case FindingKind::kApart:
      AppendFormat(&text, "%s: %zu entries in %llu runs: %s", page.Text(finding.name).c_str(),
                   finding.entries.size(), static_cast<unsigned long long>(finding.runs),
                   EntryNumbers(finding.entries).c_str());
      break;
    case FindingKind::kCaseEqual:
      for (size_t i = 0; i < finding.names.size(); ++i)
        AppendFormat(&text, i ? ", %s" : "%s", page.Text(finding.names[i]).c_str());
      AppendFormat(&text, ": entries %s", EntryNumbers(finding.entries).c_str());
      break;
    case FindingKind::kUnreached:
      AppendFormat(&text, "area %u record %llu %s: %s", finding.area,
                   static_cast<unsigned long long>(finding.record), page.Text(finding.name).c_str(),
                   PathText(page, finding).c_str());
      break;
    case FindingKind::kOutOfReach:
      AppendFormat(&text, "area %u records %llu to %llu: %s", finding.area,
                   static_cast<unsigned long long>(finding.record),
                   static_cast<unsigned long long>(finding.record + finding.outOfReach - 1),
                   PathText(page, finding).c_str());
      break;
  }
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
  switch (kind) {
    case FindingKind::kNoArea:
      break;
    case FindingKind::kNoFilesDat:
      AppendFormat(&json, ", \"rc\": %u", unsigned{finding.rc});
      if (finding.utf8Path)
        AppendFormat(&json, ", %s", JsonText(Utf8Page(), "utf8Path", *finding.utf8Path).c_str());
      break;
    case FindingKind::kPastEnd:
      AppendFormat(&json, ", \"records\": %llu",
                   static_cast<unsigned long long>(finding.fileRecords));
      break;
    case FindingKind::kOtherName:
    case FindingKind::kCaseName:
      AppendFormat(&json, ", %s", JsonText(page, "recordName", finding.recordName).c_str());
      break;
    case FindingKind::kFaulty:
      AppendFormat(&json, ", \"flags\": %u", unsigned{finding.flags});
      break;
    case FindingKind::kApart:
      AppendFormat(&json, "%s, \"runs\": %llu, \"entries\": %s",
                   JsonText(page, "name", finding.name).c_str(),
                   static_cast<unsigned long long>(finding.runs),
                   JsonNumbers(finding.entries).c_str());
      break;
    case FindingKind::kCaseEqual: {
      std::string names, hex;
      for (size_t i = 0; i < finding.names.size(); ++i) {
        const char* separator = i > 0 ? ", " : "";
        AppendFormat(&names, "%s%s", separator, page.Json(finding.names[i]).c_str());
        AppendFormat(&hex, "%s\"%s\"", separator, HexBytes(finding.names[i]).c_str());
      }
      AppendFormat(&json, "\"names\": [%s], \"namesHex\": [%s], \"entries\": %s", names.c_str(),
                   hex.c_str(), JsonNumbers(finding.entries).c_str());
      break;
    }
    case FindingKind::kUnreached:
      AppendFormat(&json, "\"area\": %u, \"record\": %llu, %s, %s", finding.area,
                   static_cast<unsigned long long>(finding.record),
                   JsonText(page, "name", finding.name).c_str(),
                   JsonText(page, "path", finding.path.value_or("")).c_str());
      break;
    case FindingKind::kOutOfReach:
      // Its records out of reach, from `first` to `last`.
      AppendFormat(&json, "\"area\": %u, \"first\": %llu, \"last\": %llu, %s", finding.area,
                   static_cast<unsigned long long>(finding.record),
                   static_cast<unsigned long long>(finding.record + finding.outOfReach - 1),
                   JsonText(page, "path", finding.path.value_or("")).c_str());
      break;
  }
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
