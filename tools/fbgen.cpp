// fbgen: writes a synthetic, well-formed file base into a directory (area.dat, maxfiles.idx and
// the files.dat of every area that has one), deterministic for a seed. Each file is built whole
// in memory and written with one large write.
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

#include "common/about.h"
#include "common/format.h"
#include "tools/synthetic_base.h"

namespace {

constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char kHelp[] =
    "Usage: fbgen [options] DIR\n"
    "Writes a synthetic file base into DIR (made when missing): area.dat, maxfiles.idx and\n"
    "areas/aNNN/files.dat for every area that has one; files of these names are replaced.\n"
    "The same seed and options always give the same bytes.\n"
    "\n"
    "  --seed N           seed of the generator (default 1)\n"
    "  --areas N          records of area.dat (default 12)\n"
    "  --entries N        entries of maxfiles.idx (default 300), at most 65536 per area\n"
    "  --no-dot P         percent of names without '.' (default 10)\n"
    "  --nofile P         percent of records with the NoFile flag 0x0002 (default 5)\n"
    "  --limited P        percent of records whose flags are 0x0041 (default 50); the rest are\n"
    "                     mostly 0x0071, some 0x0000, 0x0001, 0x0040 or 0x0141\n"
    "  --dupes P          percent of index entries that stand in runs of equal adjacent names\n"
    "                     (default 20)\n"
    "  --run-length N     longest run of equal names, 2 or more (default 3)\n"
    "  --missing P        percent of areas whose files.dat is not written, rounded (default 10)\n"
    "  --area-length N    recordLength of area.dat, 700 to 65535 (default 1056)\n"
    "  --record-length L  recordLength of files.dat, 38 to 255 (default 64); a comma list such\n"
    "                     as 64,128 gives area k the k-th value, cycling\n"
    "  --drive X          store the paths in area.dat as the original platform does, on drive\n"
    "                     X: upper case, '\\' as separator (F:\\AREAS\\A000\\); the files stay\n"
    "                     where they are, and the link that maps the drive to DIR is printed\n"
    "  --quiet            print no summary\n"
    "  -h, --help         print this text; --version: print the version\n"
    "\n"
    "Layout: area k has the download path areas/aKKK/ and the files.bbs path\n"
    "areas/aKKK/files.bbs (empty in every fourth area), so its files.dat is\n"
    "areas/aKKK/files.dat either way; all paths are relative to DIR, where zub is run.\n"
    "The index is sorted by name. Singles carry random dates; the dates of a run follow one\n"
    "pattern: random, all equal, 31.12. against 01.01. of the next year, rising, falling,\n"
    "or two tied for the latest. Faulty entries (no '.' and NoFile) come from the two shares.\n"
    "\n"
    "Exit codes: 0 written, 1 a file could not be written, 2 bad command line.\n";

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
};

// Reads the command line into `command`; on a fault, prints it and returns false.
bool ParseCommandLine(int argc, char** argv, Command* command) {
  BaseSettings& s = command->settings;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::printf("fbgen (filebase) %s\n", FilebaseVersion());
      std::exit(0);
    }
    if (arg == "--quiet") {
      command->quiet = true;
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
    std::string name = arg;
    std::string value;
    size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "fbgen: %s needs a value\n", arg.c_str());
      return false;
    }
    uint64_t count = 0;
    bool ok = true;
    if (name == "--seed") {
      ok = ParseCount(value, UINT64_MAX, &s.seed);
    } else if (name == "--areas") {
      ok = ParseCount(value, 65535, &count);
      s.areas = static_cast<uint32_t>(count);
    } else if (name == "--entries") {
      ok = ParseCount(value, UINT32_MAX, &count);
      s.entries = static_cast<uint32_t>(count);
    } else if (name == "--run-length") {
      ok = ParseCount(value, 65536, &count) && count >= 2;
      s.maxRunLength = static_cast<uint32_t>(count);
    } else if (name == "--area-length") {
      ok = ParseCount(value, 65535, &count) && count >= 700;
      s.areaRecordLength = static_cast<uint16_t>(count);
    } else if (name == "--record-length") {
      ok = ParseRecordLengths(value, &s.fileRecordLengths);
    } else if (name == "--no-dot") {
      ok = ParsePercent(value, &s.noDotPercent);
    } else if (name == "--nofile") {
      ok = ParsePercent(value, &s.noFilePercent);
    } else if (name == "--limited") {
      ok = ParsePercent(value, &s.limitedPercent);
    } else if (name == "--dupes") {
      ok = ParsePercent(value, &s.dupePercent);
    } else if (name == "--drive") {
      char letter = value.size() == 1 ? static_cast<char>(value[0] & ~0x20) : 0;
      ok = letter >= 'A' && letter <= 'Z';
      command->drive = letter;
    } else if (name == "--missing") {
      ok = ParsePercent(value, &s.missingPercent);
    } else {
      std::fprintf(stderr, "fbgen: unknown option %s (see fbgen --help)\n", name.c_str());
      return false;
    }
    if (!ok) {
      std::fprintf(stderr, "fbgen: bad value for %s: '%s' (see fbgen --help)\n", name.c_str(),
                   value.c_str());
      return false;
    }
  }
  if (command->dir.empty()) {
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

// Writes `size` bytes as the whole content of `path`. On a fault, prints it and returns false.
bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "fbgen: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      std::fprintf(stderr, "fbgen: cannot write %s: %s\n", path.c_str(),
                   written < 0 ? std::strerror(errno) : "nothing written");
      close(fd);
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  if (close(fd) != 0) {
    std::fprintf(stderr, "fbgen: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// `relative` as area.dat of the original platform stores it: on `drive`, upper case, with '\'.
std::string StoredPath(const std::string& relative, char drive) {
  if (!drive || relative.empty()) return relative;
  std::string stored = {drive, ':', '\\'};
  for (char c : relative) {
    stored += c == '/' ? '\\' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return stored;
}

std::vector<uint8_t> AreaDatBytes(const SyntheticBase& base, uint16_t recordLength, char drive) {
  std::vector<uint8_t> out(base.areas.size() * recordLength);
  std::vector<uint8_t> record(std::max<size_t>(recordLength, AreaRecord::kSize));
  for (size_t k = 0; k < base.areas.size(); ++k) {
    const SyntheticArea& area = base.areas[k];
    std::fill(record.begin(), record.end(), 0);
    AreaRecord::Store(record.data(), recordLength, area.areaName,
                      StoredPath(area.downloadPath, drive), StoredPath(area.filesBbsPath, drive));
    std::copy_n(record.begin(), recordLength,
                out.begin() + static_cast<ptrdiff_t>(k * recordLength));
  }
  return out;
}

std::vector<uint8_t> FilesDatBytes(const SyntheticArea& area) {
  size_t length = area.recordLength;
  std::vector<uint8_t> out(area.records.size() * length);
  size_t used = std::min(length, FileRecord::kSize);
  for (size_t r = 0; r < area.records.size(); ++r)
    std::copy_n(area.records[r].bytes, used, out.begin() + static_cast<ptrdiff_t>(r * length));
  return out;
}

bool WriteBase(const SyntheticBase& base, const Command& command) {
  const BaseSettings& settings = command.settings;
  const std::string& dir = command.dir;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  for (uint32_t k = 0; k < base.areas.size() && !error; ++k)
    std::filesystem::create_directories(dir + "/" + base.areas[k].downloadPath, error);
  if (error) {
    std::fprintf(stderr, "fbgen: cannot make the directories in %s: %s\n", dir.c_str(),
                 error.message().c_str());
    return false;
  }
  std::vector<uint8_t> areaDat = AreaDatBytes(base, settings.areaRecordLength, command.drive);
  if (!WriteWholeFile(dir + "/area.dat", areaDat.data(), areaDat.size())) return false;
  if (!WriteWholeFile(dir + "/maxfiles.idx", base.index.data(),
                      base.index.size() * IndexEntry::kSize))
    return false;
  for (const SyntheticArea& area : base.areas) {
    std::string path = dir + "/" + area.downloadPath + "files.dat";
    if (area.missing) {
      std::filesystem::remove(path, error);  // a files.dat of an earlier base
      continue;
    }
    std::vector<uint8_t> bytes = FilesDatBytes(area);
    if (!WriteWholeFile(path, bytes.data(), bytes.size())) return false;
  }
  return true;
}

// Tells the link that maps `drive` to the base, in the drive map folder that zub and garno read.
void PrintDriveLink(char drive, const std::string& dir) {
  std::error_code error;
  std::string target = std::filesystem::absolute(dir, error).lexically_normal().string();
  if (target.size() > 1 && target.back() == '/') target.pop_back();
  const char* prefix = std::getenv("WINEPREFIX");
  std::string folder =
      prefix && *prefix ? std::string(prefix) + "/dosdevices" : "~/.wine/dosdevices";
  char letter = static_cast<char>(drive | 0x20);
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
  SyntheticBase base = BuildSyntheticBase(command.settings);
  if (!WriteBase(base, command)) return kExitWriteFailed;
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
