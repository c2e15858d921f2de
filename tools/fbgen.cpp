// fbgen: writes a synthetic, well-formed file base into a directory (area.dat, maxfiles.idx and
// the files.dat of every area that has one), deterministic for a seed: the command line of
// synthetic_base.h. Its options are one table, which both the parser and the help read.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/support/about.h"
#include "common/os/ascii.h"
#include "common/base/base_names.h"
#include "common/support/format.h"
#include "tools/synthetic_base.h"

namespace {

constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

bool ParseCount(std::string_view text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    if (result > (max - static_cast<uint64_t>(c - '0')) / 10) return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = result;
  return true;
}

// A count from `min` to `max` into `field`.
template <typename T>
bool ParseCountInto(const std::string& text, uint64_t min, uint64_t max, T* field) {
  uint64_t count = 0;
  const bool ok = ParseCount(text, max, &count) && count >= min;
  *field = static_cast<T>(count);
  return ok;
}

bool ParsePercent(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double result = std::strtod(text.c_str(), &end);
  if (errno || *end || !(result >= 0 && result <= 100)) return false;
  *value = result;
  return true;
}

bool ParseRecordLengths(const std::string& text, std::vector<uint8_t>* lengths) {
  lengths->clear();
  size_t begin = 0;
  for (;;) {
    size_t comma = text.find(',', begin);
    std::string_view item = std::string_view(text).substr(begin, comma - begin);
    uint64_t length = 0;
    if (!ParseCount(item, 255, &length) || length < 38) return false;
    lengths->push_back(static_cast<uint8_t>(length));
    if (comma == std::string::npos) return true;
    begin = comma + 1;
  }
}

struct Command {
  BaseSettings settings;
  std::string dir;
  char drive = 0;  // the letter of the paths in area.dat, 0 for paths relative to the base
  bool quiet = false;
  bool force = false;  // write into a directory that already holds a base
};

// One option of the command line, as the parser reads it and the help shows it.
struct Option {
  const char* name;       // "--seed"
  const char* alias;      // another name ("-h"), or nullptr
  const char* valueName;  // the value's name in the help ("N"), or nullptr for an option
                          // without a value
  const char* help;       // its lines in the help, parted by '\n'; nullptr: not shown
  // Reads the value (or, without one, acts) into the command; false for a bad value.
  bool (*apply)(const std::string& value, Command* command);
};

[[noreturn]] void PrintHelp(const std::string& help) {
  std::fputs(help.c_str(), stdout);
  std::exit(0);
}
[[noreturn]] void PrintVersion() {
  std::printf("fbgen (filebase) %s\n", FilebaseVersion());
  std::exit(0);
}
std::string HelpText();

// Every option, in the order of the help.
const Option kOptions[] = {
    {"--seed", nullptr, "N", "seed of the generator (default 1)",
     [](const std::string& v, Command* c) { return ParseCount(v, UINT64_MAX, &c->settings.seed); }},
    {"--areas", nullptr, "N", "records of area.dat (default 12)",
     [](const std::string& v, Command* c) {
       return ParseCountInto(v, 0, 65535, &c->settings.areas);
     }},
    {"--entries", nullptr, "N", "entries of maxfiles.idx (default 300), at most 65536 per area",
     [](const std::string& v, Command* c) {
       return ParseCountInto(v, 0, UINT32_MAX, &c->settings.entries);
     }},
    {"--no-dot", nullptr, "P", "percent of names without '.' (default 10)",
     [](const std::string& v, Command* c) { return ParsePercent(v, &c->settings.noDotPercent); }},
    {"--nofile", nullptr, "P", "percent of records with the NoFile flag 0x0002 (default 5)",
     [](const std::string& v, Command* c) { return ParsePercent(v, &c->settings.noFilePercent); }},
    {"--limited", nullptr, "P",
     "percent of records whose flags are 0x0041 (default 50); the rest are\n"
     "mostly 0x0071, some 0x0000, 0x0001, 0x0040 or 0x0141",
     [](const std::string& v, Command* c) { return ParsePercent(v, &c->settings.limitedPercent); }},
    {"--dupes", nullptr, "P",
     "percent of index entries that stand in runs of equal adjacent names\n"
     "(default 20)",
     [](const std::string& v, Command* c) { return ParsePercent(v, &c->settings.dupePercent); }},
    {"--run-length", nullptr, "N", "longest run of equal names, 2 or more (default 3)",
     [](const std::string& v, Command* c) {
       return ParseCountInto(v, 2, 65536, &c->settings.maxRunLength);
     }},
    {"--missing", nullptr, "P",
     "percent of areas whose files.dat is not written, rounded (default 10)",
     [](const std::string& v, Command* c) { return ParsePercent(v, &c->settings.missingPercent); }},
    {"--area-length", nullptr, "N", "recordLength of area.dat, 700 to 65535 (default 1056)",
     [](const std::string& v, Command* c) {
       return ParseCountInto(v, 700, 65535, &c->settings.areaRecordLength);
     }},
    {"--record-length", nullptr, "L",
     "recordLength of files.dat, 38 to 255 (default 64); a comma list such\n"
     "as 64,128 gives area k the k-th value, cycling",
     [](const std::string& v, Command* c) {
       return ParseRecordLengths(v, &c->settings.fileRecordLengths);
     }},
    {"--drive", nullptr, "X",
     "store the paths in area.dat as the original platform does, on drive\n"
     "X: upper case, '\\' as separator (F:\\AREAS\\A000\\); the files stay\n"
     "where they are, and the link that maps the drive to DIR is printed",
     [](const std::string& v, Command* c) {
       c->drive = v.size() == 1 ? AsciiUpper(v[0]) : 0;
       return IsAsciiUpper(c->drive);
     }},
    {"--force", nullptr, nullptr,
     "write even into a directory that holds area.dat or maxfiles.idx\n"
     "(in any case), replacing them; without it such a directory is refused",
     [](const std::string&, Command* c) { return c->force = true; }},
    {"--quiet", nullptr, nullptr, "print no summary",
     [](const std::string&, Command* c) { return c->quiet = true; }},
    {"--help", "-h", nullptr, "print this text; --version: print the version",
     [](const std::string&, Command*) -> bool { PrintHelp(HelpText()); }},
    {"--version", nullptr, nullptr, nullptr,
     [](const std::string&, Command*) -> bool { PrintVersion(); }},
};

constexpr const char kHelpStart[] =
    "Usage: fbgen [options] DIR\n"
    "Writes a synthetic file base into DIR (made when missing): area.dat, maxfiles.idx and\n"
    "areas/aNNN/files.dat for every area that has one. A DIR that already holds area.dat or\n"
    "maxfiles.idx is refused unless --force is given; files of these names, in any case, are\n"
    "then replaced.\n"
    "The same seed and options always give the same bytes.\n"
    "\n";

constexpr const char kHelpEnd[] =
    "\n"
    "Layout: area k has the download path areas/aKKK/ and the files.bbs path\n"
    "areas/aKKK/files.bbs (empty in every fourth area), so its files.dat is\n"
    "areas/aKKK/files.dat either way; all paths are relative to DIR, where zub is run.\n"
    "The index is sorted by name. Singles carry random dates; the dates of a run follow one\n"
    "pattern: random, all equal, 31.12. against 01.01. of the next year, rising, falling,\n"
    "or two tied for the latest. Faulty entries (no '.' and NoFile) come from the two shares.\n"
    "\n"
    "Exit codes: 0 written, 1 a file could not be written, 2 bad command line or DIR holds\n"
    "a base (without --force).\n";

// The help: the usage, then one entry per option (its names and value in a column of their
// own, its lines beside them), then the layout and the exit codes.
std::string HelpText() {
  std::string help = kHelpStart;
  for (const Option& option : kOptions) {
    if (!option.help) continue;
    std::string names = option.alias ? Format("%s, %s", option.alias, option.name) : option.name;
    if (option.valueName) AppendFormat(&names, " %s", option.valueName);
    std::string_view lines = option.help;
    for (bool first = true; !lines.empty(); first = false) {
      const size_t end = std::min(lines.find('\n'), lines.size());
      AppendFormat(&help, "  %-19s%.*s\n", first ? names.c_str() : "", static_cast<int>(end),
                   lines.data());
      lines.remove_prefix(std::min(end + 1, lines.size()));
    }
  }
  return help + kHelpEnd;
}

// Whether the command line names a directory and the entries fit the areas; if not, says so.
bool CheckCommand(const Command& command) {
  const BaseSettings& s = command.settings;
  if (command.dir.empty()) {
    std::fputs("fbgen: no directory given (see fbgen --help)\n", stderr);
    return false;
  }
  if (static_cast<uint64_t>(s.entries) > static_cast<uint64_t>(s.areas) * kMaxRecordsPerArea) {
    std::fprintf(stderr, "fbgen: %u entries do not fit %u areas of at most %u records\n", s.entries,
                 s.areas, kMaxRecordsPerArea);
    return false;
  }
  return true;
}

// The option called `name`, or nullptr.
const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions)
    if (name == option.name || (option.alias && name == option.alias)) return &option;
  return nullptr;
}

// Reads the command line into `command`; on a fault, prints it and returns false. An option
// without a value is taken only as written; one with a value takes it after '=' or as the next
// argument. Any other argument that does not start with "--" is the directory.
bool ParseCommandLine(int argc, char** argv, Command* command) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const Option* flag = FindOption(arg);
    if (flag && !flag->valueName) {
      flag->apply({}, command);
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      if (!command->dir.empty()) {
        std::fprintf(stderr, "fbgen: more than one directory: %s\n", arg.c_str());
        return false;
      }
      command->dir = arg;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "fbgen: %s needs a value\n", arg.c_str());
      return false;
    }
    const Option* option = FindOption(name);
    if (!option || !option->valueName) {
      std::fprintf(stderr, "fbgen: unknown option %s (see fbgen --help)\n", name.c_str());
      return false;
    }
    if (!option->apply(value, command)) {
      std::fprintf(stderr, "fbgen: bad value for %s: '%s' (see fbgen --help)\n", name.c_str(),
                   value.c_str());
      return false;
    }
  }
  return CheckCommand(*command);
}

// Whether `name` is that of a file of a base (area.dat or maxfiles.idx, in any case, as the
// base's names are matched).
bool IsBaseName(std::string_view name) {
  return EqualIgnoringAsciiCase(name, kAreaDat) || EqualIgnoringAsciiCase(name, kIndex);
}

// Why fbgen leaves `dir` alone unless forced: the name of a file of a base that it holds, or
// that it cannot be listed, so that it might hold one. Empty when it holds none, or is not a
// directory.
std::string BaseHeldIn(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) {
    if (errno == ENOENT || errno == ENOTDIR) return "";  // made, or refused when written
    return Format("%s cannot be listed (%s)", EscapeControls(dir).c_str(), std::strerror(errno));
  }
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    if (IsBaseName(entry->d_name)) {
      found =
          Format("%s holds %s", EscapeControls(dir).c_str(), EscapeControls(entry->d_name).c_str());
      break;
    }
  }
  closedir(listing);
  return found;
}

// Removes what has the name of a base file in another case than fbgen writes it (AREA.DAT beside
// the area.dat to come), so that a forced base is the only one there: zub would find either.
// Each name is removed in the directory that was listed, and the removal itself decides what it
// meets: a directory (EISDIR) stays. Returns the failure, or an empty string.
std::string RemoveOtherSpellings(const std::string& dir) {
  DIR* listing = opendir(dir.c_str());
  if (!listing) return "";
  std::vector<std::string> other;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (IsBaseName(name) && name != kAreaDat && name != kIndex) other.emplace_back(name);
  }
  std::string failure;
  for (const std::string& name : other) {
    if (unlinkat(dirfd(listing), name.c_str(), 0) == 0 || errno == EISDIR || errno == ENOENT)
      continue;
    failure = Format("%s/%s cannot be removed (%s)", EscapeControls(dir).c_str(),
                     EscapeControls(name).c_str(), std::strerror(errno));
    break;
  }
  closedir(listing);
  return failure;
}

// Tells the link that maps `drive` to the base, in the drive map folder that zub and garno read.
void PrintDriveLink(char drive, const std::string& dir) {
  std::error_code error;
  std::string target = std::filesystem::absolute(dir, error).lexically_normal().string();
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  const char* prefix = std::getenv("WINEPREFIX");
  std::string folder =
      prefix && *prefix ? std::string(prefix) + "/dosdevices" : "~/.wine/dosdevices";
  char letter = AsciiLower(drive);
  std::string text = Format(
      "fbgen: area.dat names drive %c:, which needs this link:\n"
      "  mkdir -p %s && ln -sfn %s %s/%c:\n",
      drive, folder.c_str(), target.c_str(), folder.c_str(), letter);
  std::fputs(text.c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Command command;
  if (!ParseCommandLine(argc, argv, &command)) return kExitUsage;
  // A base that is there, perhaps a board's real one, is replaced only when asked.
  if (std::string held = command.force ? "" : BaseHeldIn(command.dir); !held.empty()) {
    std::string refusal = Format("fbgen: %s: not replaced without --force\n", held.c_str());
    std::fputs(refusal.c_str(), stderr);
    return kExitUsage;
  }
  SyntheticBase base = BuildSyntheticBase(command.settings);
  std::string failure = command.force ? RemoveOtherSpellings(command.dir) : "";
  if (failure.empty()) failure = WriteSyntheticBase(base, command.dir, command.drive);
  if (!failure.empty()) {
    std::fprintf(stderr, "fbgen: %s\n", failure.c_str());
    return kExitWriteFailed;
  }
  if (!command.quiet) {
    const BaseStatistics& stats = base.statistics;
    std::string summary = Format(
        "fbgen: %s: %u areas (%u without files.dat), %zu index entries (%u without '.', %u of "
        "them faulty), %u runs of equal names holding %u entries, %u NoFile and %u limited "
        "records\n",
        command.dir.c_str(), command.settings.areas, stats.missingAreas, base.index.size(),
        stats.noDotEntries, stats.faultyEntries, stats.runs, stats.entriesInRuns,
        stats.noFileRecords, stats.limitedRecords);
    std::fputs(summary.c_str(), stdout);
    if (command.drive) PrintDriveLink(command.drive, command.dir);
  }
  return 0;
}
