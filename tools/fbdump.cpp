// fbdump: prints the files of a file base as aligned text tables: area.dat, the index files
// (maxfiles.idx, maxfiles.old, request.idx) and an area's files.dat. The kind comes from the
// file name or from --kind. Input that is short, cut or states a record length of 0 is named
// on standard error and gives a non-zero exit; the whole records before the fault are printed.
// With --check it checks a whole base instead (tools/base_check.h).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/about.h"
#include "common/ascii.h"
#include "common/base_names.h"
#include "common/block_reader.h"
#include "common/files_dat.h"
#include "common/format.h"
#include "common/os.h"
#include "common/records.h"
#include "tools/base_check.h"

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFindings = 1;
constexpr int kExitBaseUnreadable = 2;
constexpr int kExitDroppedOrUntestable = 3;

constexpr const char kHelp[] =
    "Usage: fbdump [--kind area|index|files] FILE...\n"
    "       fbdump --check [--all] [--json] [DIR]\n"
    "       fbdump --help | --version\n"
    "Prints files of a file base as tables:\n"
    "  area   area.dat: area number, recordLength, areaName, downloadPath, filesBbsPath and\n"
    "         the files.dat path the area leads to\n"
    "  index  maxfiles.idx, maxfiles.old, request.idx: entry number, name, area, record\n"
    "  files  files.dat: record number, fileName, recordLength, flags (hex), downloadCount,\n"
    "         fileDate (DD.MM.YYYY), fileSize\n"
    "Without --kind the kind comes from the file name, in any case: area.dat is an area\n"
    "table, *.idx and *.old are index files, every other *.dat (and *.new) is a files.dat.\n"
    "An empty text is shown as '-'; bytes outside printable ASCII as \\xHH.\n"
    "\n"
    "Exit codes: 0 every file read whole; 1 a file could not be read, is too short to hold\n"
    "its record length, states a record length of 0, or ends in a part record (the whole\n"
    "records are printed first); 2 bad command line.\n"
    "\n"
    "--check checks the file base in DIR (default: the current directory) as zub run there\n"
    "sees it, and changes nothing. It reports index entries whose area, files.dat or record\n"
    "is not there or holds another name, the entries the next zub run drops as faulty, equal\n"
    "names that are not neighbours, names equal apart from case, and files.dat records that\n"
    "no entry reaches. A summary comes first, then one line per finding, the first 20 of\n"
    "each kind (--all: every one). --json writes the same as one JSON document.\n"
    "Exit codes: 0 nothing found; 1 findings; 2 area.dat or maxfiles.idx cannot be read, or\n"
    "bad command line; 3 findings among which entries the next zub run drops or cannot\n"
    "test (no-area, no-files-dat, past-end, faulty).\n";

enum class Kind { kArea, kIndex, kFiles };

// Standard output, written in large blocks.
std::string Out;
void FlushOut() {
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  std::fflush(stdout);
  Out.clear();
}

// Reports a fault of `path` on standard error, after what was printed for it so far.
bool Fault(const std::string& path, const std::string& what) {
  FlushOut();
  std::fprintf(stderr, "fbdump: %s: %s\n", path.c_str(), what.c_str());
  return false;
}

std::string Shown(std::string_view text) {
  if (text.empty()) return "-";
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
      shown += c;
    else
      AppendFormat(&shown, "\\x%02X", byte);
  }
  return shown;
}

struct Column {
  const char* title;
  bool right;  // numbers stand right-aligned
};

// Prints `rows` rows with `row` filling the cells of one row; two passes, the first for the
// widths. Columns are parted by two blanks; lines carry no trailing blanks.
void PrintTable(const std::vector<Column>& columns, size_t rows,
                const std::function<void(size_t, std::vector<std::string>*)>& row) {
  std::vector<size_t> widths;
  for (const Column& column : columns) widths.push_back(std::strlen(column.title));
  std::vector<std::string> cells(columns.size());
  for (size_t r = 0; r < rows; ++r) {
    row(r, &cells);
    for (size_t c = 0; c < columns.size(); ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  auto printLine = [&](const std::vector<std::string>& line) {
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) text += "  ";
      std::string pad(widths[c] - line[c].size(), ' ');
      text += columns[c].right ? pad + line[c] : line[c] + pad;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    Out += text;
    Out += '\n';
    if (Out.size() > (1u << 20)) FlushOut();
  };
  std::vector<std::string> titles;
  for (const Column& column : columns) titles.push_back(column.title);
  printLine(titles);
  for (size_t r = 0; r < rows; ++r) {
    row(r, &cells);
    printLine(cells);
  }
}

bool CheckTail(const std::string& path, size_t size, size_t recordLength) {
  size_t tail = size % recordLength;
  if (tail == 0) return true;
  return Fault(path, Format("truncated: the last %zu bytes do not fill a record of %zu bytes", tail,
                            recordLength));
}

// Where the files.dat at `filesDat` (as stored in the area table at `areaDat`) is found, as zub
// run in the table's directory finds it: its Linux path, or the code of the failed open.
std::string Resolved(const std::string& areaDat, const std::string& filesDat) {
  std::string path = filesDat;
  bool drive = DosIsDrivePath(filesDat.c_str());
  size_t slash = areaDat.find_last_of('/');
  bool rooted = !filesDat.empty() && (filesDat[0] == '/' || filesDat[0] == '\\');
  if (!drive && !rooted && slash != std::string::npos)
    path = areaDat.substr(0, slash + 1) + filesDat;
  std::vector<char> linuxPath(4096);
  ReturnCode rc = DosQueryPathInfo(path.c_str(), linuxPath.data(), linuxPath.size());
  if (rc == kErrorInvalidDrive)
    return Format("RC = %u: drive %c: is not in the drive map", rc, AsciiUpper(filesDat[0]));
  if (rc != kNoError) return Format("RC = %u", rc);
  HFile held;
  rc = DosOpen(path.c_str(), OpenMode::kReadExisting, &held);
  if (rc == kNoError) DosClose(&held);
  std::string shown = Shown(linuxPath.data());
  return rc == kNoError ? shown : Format("RC = %u: %s", rc, shown.c_str());
}

bool DumpAreaDat(const std::string& path, const std::string& file) {
  const RecordLength stated =
      AreaDatRecordLength(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  if (!file.empty() && stated.status == RecordLength::kNotStated)
    return Fault(path, Format("%zu bytes, too short to hold the record length (bytes 4 and 5)",
                              file.size()));
  size_t length = file.empty() ? AreaRecord::kSize : stated.value;
  if (length == 0) return Fault(path, "record 0 gives a record length of 0");
  size_t count = file.size() / length;
  AppendFormat(&Out, "%s: area table, %zu records of %zu bytes\n", path.c_str(), count, length);
  PrintTable({{"Area", true},
              {"RecLen", true},
              {"Name", false},
              {"DownloadPath", false},
              {"FilesBbsPath", false},
              {"files.dat", false},
              {"Resolves to", false}},
             count, [&](size_t k, std::vector<std::string>* cells) {
               uint8_t held[AreaRecord::kSize];
               HoldRecordBytes(file, k * length, AreaRecord::kSize, held);
               AreaRecord area{held};
               std::optional<std::string> filesDat = FilesDatPath(area);
               *cells = {Format("%zu", k),
                         Format("%u", area.recordLength()),
                         Shown(area.areaName()),
                         Shown(area.downloadPath()),
                         Shown(area.filesBbsPath()),
                         filesDat ? Shown(*filesDat) : "(none)",
                         filesDat ? Resolved(path, *filesDat) : ""};
             });
  return CheckTail(path, file.size(), length);
}

bool DumpIndex(const std::string& path, const std::string& file) {
  size_t count = file.size() / IndexEntry::kSize;
  AppendFormat(&Out, "%s: index, %zu entries of 16 bytes\n", path.c_str(), count);
  PrintTable({{"Entry", true}, {"Name", false}, {"Area", true}, {"Record", true}}, count,
             [&](size_t i, std::vector<std::string>* cells) {
               IndexEntry entry;
               std::copy_n(file.data() + i * IndexEntry::kSize, IndexEntry::kSize, entry.bytes);
               *cells = {Format("%zu", i), Shown(entry.name()), Format("%u", entry.areaNumber()),
                         Format("%u", entry.recordNumber())};
             });
  return CheckTail(path, file.size(), IndexEntry::kSize);
}

bool DumpFilesDat(const std::string& path, const std::string& file) {
  const RecordLength stated =
      FilesDatRecordLength(reinterpret_cast<const uint8_t*>(file.data()), file.size(), 1);
  if (!file.empty() && stated.status == RecordLength::kNotStated)
    return Fault(path,
                 Format("%zu bytes, too short to hold the record length (byte 13)", file.size()));
  size_t length = file.empty() ? FileRecord::kSize : stated.value;
  if (length == 0) return Fault(path, "record 0 gives a record length of 0");
  // Whole records only: a part record at the end is named as a fault (CheckTail).
  const FilesDatLayout layout{static_cast<unsigned>(length)};
  size_t count = static_cast<size_t>(layout.WholeRecords(file.size()));
  AppendFormat(&Out, "%s: files.dat, %zu records of %zu bytes\n", path.c_str(), count, length);
  PrintTable({{"Record", true},
              {"FileName", false},
              {"RecLen", true},
              {"Flags", false},
              {"DL", true},
              {"Date", false},
              {"Size", true}},
             count, [&](size_t r, std::vector<std::string>* cells) {
               FileRecord record;
               HoldRecordBytes(file, layout.Offset(r), FileRecord::kSize, record.bytes);
               DosDate date = record.fileDate();
               *cells = {Format("%zu", r),
                         Shown(record.fileName()),
                         Format("%u", record.recordLength()),
                         Format("0x%04X", record.flags()),
                         Format("%u", record.downloadCount()),
                         Format("%02u.%02u.%04u", date.day(), date.month(), date.year()),
                         Format("%u", record.fileSize())};
             });
  return CheckTail(path, file.size(), length);
}

// The whole content of `path`, or false with the fault reported. Opened as the programs of the
// base open a file: no open waits, and only a regular file is taken (a FIFO, a device or a
// directory gives RC = 5), its name matched as zub matches it.
bool ReadFileContent(const std::string& path, std::string* content) {
  content->clear();
  if (ReturnCode rc = ReadWholeFile(path.c_str(), content))
    return Fault(path, Format("cannot be read, RC = %u", unsigned{rc}));
  return true;
}

std::optional<Kind> KindFromName(const std::string& path) {
  std::string name = AsciiLowered(path.substr(path.find_last_of('/') + 1));
  if (name == kAreaDat) return Kind::kArea;
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (extension == "idx" || extension == "old") return Kind::kIndex;
  if (extension == kFilesDatExtension || extension == "new") return Kind::kFiles;
  return std::nullopt;
}

std::optional<Kind> KindFromOption(std::string_view value) {
  if (value == "area") return Kind::kArea;
  if (value == "index") return Kind::kIndex;
  if (value == "files") return Kind::kFiles;
  return std::nullopt;
}

int Usage(const char* message) {
  std::fprintf(stderr, "fbdump: %s (see fbdump --help)\n", message);
  return kExitUsage;
}

// fbdump --check: the base in `dir` checked and its result written out.
int CheckMain(const std::string& dir, bool all, bool json) {
  // The base's paths are read as zub reads them, run in the base's directory.
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "fbdump: %s: %s\n", EscapeControls(dir).c_str(), std::strerror(errno));
    return kExitBaseUnreadable;
  }
  CheckFailure failure;
  std::optional<CheckResult> result = CheckBase(all ? SIZE_MAX : kListedPerKind, &failure);
  if (!result) {
    std::fprintf(stderr, "fbdump: %s/%s cannot be read, RC = %u\n", EscapeControls(dir).c_str(),
                 failure.file, unsigned{failure.rc});
    return kExitBaseUnreadable;
  }
  Out = json ? CheckJson(dir, *result) : CheckText(dir, *result);
  FlushOut();
  if (result->droppedOrUntestable() > 0) return kExitDroppedOrUntestable;
  return result->findings() > 0 ? kExitFindings : 0;
}

}  // namespace

namespace {

// The command line.
struct Arguments {
  std::optional<Kind> forced;  // --kind
  std::vector<std::string> paths;
  bool check = false, all = false, json = false;
};

// Reads the command line into `args`. Returns the exit code when it is answered (--help,
// --version) or refused, else nothing.
std::optional<int> ReadArguments(int argc, char** argv, Arguments* args) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("fbdump (filebase) %s\n", FilebaseVersion());
      return 0;
    }
    if (arg == "--check" || arg == "--all" || arg == "--json") {
      (arg == "--check" ? args->check : arg == "--all" ? args->all : args->json) = true;
      continue;
    }
    if (arg == "--kind" || arg.rfind("--kind=", 0) == 0) {
      std::string_view value = arg.size() > 6 ? arg.substr(7) : "";
      if (arg.size() == 6) {
        if (i + 1 == argc) return Usage("--kind needs a value");
        value = argv[++i];
      }
      args->forced = KindFromOption(value);
      if (!args->forced) return Usage("--kind takes area, index or files");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(Format("unknown option %s", argv[i]).c_str());
    } else {
      args->paths.emplace_back(arg);
    }
  }
  return std::nullopt;
}

// Prints each of `paths` as a table of its kind. Returns the exit code.
int DumpFiles(const std::vector<std::string>& paths, const std::vector<Kind>& kinds) {
  bool allWhole = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) Out += '\n';
    std::string file;
    if (!ReadFileContent(paths[i], &file)) {
      allWhole = false;
      continue;
    }
    bool whole = kinds[i] == Kind::kArea    ? DumpAreaDat(paths[i], file)
                 : kinds[i] == Kind::kIndex ? DumpIndex(paths[i], file)
                                            : DumpFilesDat(paths[i], file);
    allWhole = allWhole && whole;
  }
  FlushOut();
  return allWhole ? 0 : kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (std::optional<int> answered = ReadArguments(argc, argv, &args)) return *answered;
  if (args.check) {
    if (args.forced) return Usage("--kind does not go with --check");
    if (args.paths.size() > 1) return Usage("--check takes one directory");
    return CheckMain(args.paths.empty() ? "." : args.paths[0], args.all, args.json);
  }
  if (args.all || args.json) return Usage("--all and --json go with --check");
  if (args.paths.empty()) return Usage("no file given");
  std::vector<Kind> kinds;
  for (const std::string& path : args.paths) {
    std::optional<Kind> kind = args.forced ? args.forced : KindFromName(path);
    if (!kind) {
      return Usage(
          Format("cannot tell the kind of %s from its name; give --kind", path.c_str()).c_str());
    }
    kinds.push_back(*kind);
  }
  return DumpFiles(args.paths, kinds);
}
