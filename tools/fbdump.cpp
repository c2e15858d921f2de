// fbdump: prints the files of a file base as aligned text tables: area.dat, the index files
// (maxfiles.idx, maxfiles.old, request.idx) and an area's files.dat. The kind comes from the
// file name or from --kind. Input that is short, cut or states a record length of 0 is named
// on standard error and gives a non-zero exit; the whole records before the fault are printed.
// A file is read in blocks, so that memory is the same for a file of any size; names are
// decoded from the board's code page (tools/code_page.h). With --check it checks a whole base
// instead (tools/base_check.h); with --plan it shows what the next zub run there does
// (tools/run_plan.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/base_names.h"
#include "common/base/block_reader.h"
#include "common/base/records.h"
#include "common/os/ascii.h"
#include "common/os/codes.h"
#include "common/os/drives.h"
#include "common/os/files.h"
#include "common/os/identity.h"
#include "common/os/paths.h"
#include "common/os/places.h"
#include "common/support/about.h"
#include "common/support/format.h"
#include "tools/base_check.h"
#include "tools/code_page.h"
#include "tools/run_plan.h"

namespace {

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFindings = 1;
constexpr int kExitBaseUnreadable = 2;
constexpr int kExitDroppedOrUntestable = 3;

constexpr const char kHelp[] =
    "Usage: fbdump [--codepage NAME] [--kind area|index|files] FILE...\n"
    "       fbdump [--codepage NAME] --check [--all] [--json] [DIR]\n"
    "       fbdump [--codepage NAME] --plan [--json] [DIR]\n"
    "       fbdump --help | --version\n"
    "Prints files of a file base as tables:\n"
    "  area   area.dat: area number, recordLength, areaName, downloadPath, filesBbsPath and\n"
    "         the files.dat path the area leads to\n"
    "  index  maxfiles.idx, maxfiles.old, request.idx: entry number, name, area, record\n"
    "  files  files.dat: record number, fileName, recordLength, flags (hex), downloadCount,\n"
    "         fileDate (DD.MM.YYYY), fileSize\n"
    "Without --kind the kind comes from the file name, in any case: area.dat is an area\n"
    "table, *.idx and *.old are index files, every other *.dat (and *.new) is a files.dat.\n"
    "The texts of the records (names, paths) are bytes of the board's code page, shown in\n"
    "UTF-8: --codepage NAME names it as iconv does (437, the default, 850, CP437, IBM850;\n"
    "iconv -l lists them). A control character, or a byte the code page does not map, is\n"
    "shown as \\xHH; an empty text as '-'. The Linux path a files.dat resolves to is shown\n"
    "byte for byte, bytes outside printable ASCII as \\xHH.\n"
    "\n"
    "Exit codes: 0 every file read whole; 1 a file could not be read, is too short to hold\n"
    "its record length, states a record length of 0, or ends in a part record (the whole\n"
    "records are printed first); 2 bad command line.\n"
    "\n"
    "--check checks the file base in DIR (default: the current directory) as zub run there\n"
    "sees it, and changes nothing. It reports index entries whose area, files.dat or record\n"
    "is not there or holds another name (or is there only under its UTF-8 spelling, after a\n"
    "migration), the entries the next zub run drops as faulty, equal names that are not\n"
    "neighbours, names equal apart from case in the code page, and files.dat records that\n"
    "no entry reaches. A summary comes first, then one line per finding, the first 20 of\n"
    "each kind (--all: every one). --json writes the same as one JSON document, each name\n"
    "or path both decoded and as the hex of its bytes.\n"
    "Exit codes: 0 nothing found; 1 findings; 2 area.dat or maxfiles.idx cannot be read, or\n"
    "bad command line; 3 findings among which entries the next zub run drops or cannot\n"
    "test (no-area, no-files-dat, past-end, faulty).\n"
    "Run by root in a directory that another user owns, --check and --plan read the base as\n"
    "that user (its groups, group and user ids), as a zub run there does.\n"
    "\n"
    "--plan shows what the next zub run in DIR (default: the current directory) does, and\n"
    "writes nothing: the entries it drops from maxfiles.idx with the lines it logs for them,\n"
    "each pair of equal names with both dates and the side that wins, and the entries of the\n"
    "request.idx it writes, in order. --json writes the same as one JSON document.\n"
    "Exit codes: 0 the plan is shown; 2 area.dat or maxfiles.idx cannot be read, or bad\n"
    "command line.\n";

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

// A text of a record: decoded from the code page, its control characters escaped; '-' when empty.
std::string Shown(const CodePage& page, std::string_view text) {
  return text.empty() ? "-" : page.Text(text);
}

// A Linux path, byte for byte: bytes outside printable ASCII as \xHH.
std::string ShownBytes(std::string_view text) {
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

// The columns `cell` takes on a terminal: its characters (the cells are UTF-8), each one wide.
size_t Width(std::string_view cell) {
  size_t width = 0;
  for (char c : cell) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

struct Column {
  const char* title;
  bool right;  // numbers stand right-aligned
};

// How a kind of file is shown: the fields its records hold and its table.
struct TableKind {
  const char* what;  // in the title line: "area table"
  const char* unit;  // "records"
  // The bytes of a record that its fields are read from, from its start: more than a short
  // record holds, they reach into the next record, and zeros stand where the file ends.
  size_t heldBytes;
  std::vector<Column> columns;
  // The cells of record `number`, whose heldBytes bytes are at `held`.
  std::function<void(size_t number, const uint8_t* held, std::vector<std::string>* cells)> row;
};

// The block a file is read in: the memory of a dump, whatever the file's size. It holds a whole
// record of any length (an area.dat record has at most 65535 bytes) and its held bytes after it.
constexpr size_t kDumpBlock = 1u << 20;

// The records of the open `file` of `length` bytes each, read from its start, at most `limit`
// bytes: `row` gets the number and the held bytes of each whole record. The reader holds one
// block; a record's held bytes that reach past the block's end are read in first. Returns 0 and
// the bytes read (whole records and the part record after them), or the read's code.
ReturnCode ForEachRecord(HFile* file, size_t length, size_t heldBytes, uint64_t limit,
                         const std::function<void(size_t, const uint8_t*)>& row,
                         uint64_t* bytesRead) {
  if (ReturnCode rc = DosSetFilePtr(file, 0)) return rc;
  RecordBlockReader reader(file, kDumpBlock, limit);
  reader.SetRecordLength(length);
  uint8_t held[AreaRecord::kSize];
  size_t number = 0;
  for (;;) {
    if (ReturnCode rc = reader.Read()) return rc;
    const std::span<uint8_t> rest = reader.Rest();
    size_t i = 0;
    for (; i < reader.Records(); ++i) {
      const size_t available = rest.size() - i * length;
      if (available < heldBytes && !reader.ended()) break;  // the next Read() completes them
      const size_t take = std::min(available, heldBytes);
      std::memcpy(held, reader.Record(i), take);
      std::memset(held + take, 0, heldBytes - take);
      row(number++, held);
    }
    reader.Take(i);
    if (reader.ended()) {
      *bytesRead = static_cast<uint64_t>(number) * length + reader.Rest().size();
      return kNoError;
    }
  }
}

// Prints the file `path`, open as `file`, as a table of `kind` whose records have `length`
// bytes, after a title line. The file is read twice, the first time for the widths of the
// columns and the count of records, so that memory stays one block: the second read stops
// where the first ended. Columns are parted by two blanks; lines carry no trailing blanks.
// Returns false, after naming the fault, when the file ends in a part record or a read fails.
bool PrintTable(const std::string& path, HFile* file, size_t length, const TableKind& kind) {
  const std::vector<Column>& columns = kind.columns;
  std::vector<size_t> widths;
  for (const Column& column : columns) widths.push_back(std::strlen(column.title));
  std::vector<std::string> cells(columns.size());
  uint64_t size = 0;
  ReturnCode rc = ForEachRecord(
      file, length, kind.heldBytes, UINT64_MAX,
      [&](size_t r, const uint8_t* held) {
        kind.row(r, held, &cells);
        for (size_t c = 0; c < columns.size(); ++c)
          widths[c] = std::max(widths[c], Width(cells[c]));
      },
      &size);
  if (rc != kNoError) return Fault(path, Format("cannot be read, RC = %u", unsigned{rc}));
  AppendFormat(&Out, "%s: %s, %llu %s of %zu bytes\n", path.c_str(), kind.what,
               static_cast<unsigned long long>(size / length), kind.unit, length);
  auto printLine = [&](const std::vector<std::string>& line) {
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) text += "  ";
      // A file rewritten between the two reads may bring a wider cell: it stands unpadded.
      std::string pad(widths[c] - std::min(widths[c], Width(line[c])), ' ');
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
  uint64_t printed = 0;
  rc = ForEachRecord(
      file, length, kind.heldBytes, size,
      [&](size_t r, const uint8_t* held) {
        kind.row(r, held, &cells);
        printLine(cells);
      },
      &printed);
  if (rc != kNoError) return Fault(path, Format("cannot be read, RC = %u", unsigned{rc}));
  if (const uint64_t tail = size % length) {
    return Fault(path, Format("truncated: the last %llu bytes do not fill a record of %zu bytes",
                              static_cast<unsigned long long>(tail), length));
  }
  return true;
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
  // The place the walk reached, opened as zub opens it (which matches the name's case); a path
  // that reaches no place is shown as written.
  HPlace place;
  ReturnCode rc = DosResolve(path.c_str(), &place);
  if (rc == kErrorInvalidDrive)
    return Format("RC = %u: drive %c: is not in the drive map", unsigned{rc},
                  AsciiUpper(filesDat[0]));
  HFile held;
  if (rc == kNoError) rc = DosOpenAt(&place, OpenMode::kReadExisting, &held);
  if (held.isOpen()) DosClose(&held);
  std::string linuxPath = path;
  if (place.isResolved()) {
    if (ReturnCode pathRc = DosQueryPlacePath(place, &linuxPath))
      return Format("RC = %u", unsigned{pathRc});
    // A path written relative to the current directory is shown so while it leads below it.
    std::vector<char> cwd(4096);
    if (!rooted && !drive && DosQueryCurrentDir(cwd.data(), cwd.size()) == kNoError &&
        linuxPath.starts_with(std::string(cwd.data()) + "/"))
      linuxPath.erase(0, std::strlen(cwd.data()) + 1);
  }
  std::string shown = ShownBytes(linuxPath);
  return rc == kNoError ? shown : Format("RC = %u: %s", unsigned{rc}, shown.c_str());
}

// The first bytes of the open `file`, enough to hold the record length of any kind, in `head`.
ReturnCode ReadHead(HFile* file, std::vector<uint8_t>* head) {
  head->resize(FileRecord::kSize);
  size_t got = 0;
  ReturnCode rc = DosRead(file, head->data(), head->size(), &got);
  head->resize(got);
  return rc;
}

bool DumpAreaDat(const std::string& path, HFile* file, const std::vector<uint8_t>& head,
                 const CodePage& page) {
  const RecordLength stated = AreaDatRecordLength(head.data(), head.size());
  if (!head.empty() && stated.status == RecordLength::kNotStated)
    return Fault(path, Format("%zu bytes, too short to hold the record length (bytes 4 and 5)",
                              head.size()));
  size_t length = head.empty() ? AreaRecord::kSize : stated.value;
  if (length == 0) return Fault(path, "record 0 gives a record length of 0");
  return PrintTable(path, file, length,
                    {"area table",
                     "records",
                     AreaRecord::kSize,
                     {{"Area", true},
                      {"RecLen", true},
                      {"Name", false},
                      {"DownloadPath", false},
                      {"FilesBbsPath", false},
                      {"files.dat", false},
                      {"Resolves to", false}},
                     [&](size_t k, const uint8_t* held, std::vector<std::string>* cells) {
                       AreaRecord area{held};
                       std::optional<std::string> filesDat = FilesDatPath(area);
                       *cells = {Format("%zu", k),
                                 Format("%u", area.recordLength()),
                                 Shown(page, area.areaName()),
                                 Shown(page, area.downloadPath()),
                                 Shown(page, area.filesBbsPath()),
                                 filesDat ? Shown(page, *filesDat) : "(none)",
                                 filesDat ? Resolved(path, *filesDat) : ""};
                     }});
}

bool DumpIndex(const std::string& path, HFile* file, const CodePage& page) {
  return PrintTable(path, file, IndexEntry::kSize,
                    {"index",
                     "entries",
                     IndexEntry::kSize,
                     {{"Entry", true}, {"Name", false}, {"Area", true}, {"Record", true}},
                     [&](size_t i, const uint8_t* held, std::vector<std::string>* cells) {
                       IndexEntry entry;
                       std::copy_n(held, IndexEntry::kSize, entry.bytes);
                       *cells = {Format("%zu", i), Shown(page, entry.name()),
                                 Format("%u", entry.areaNumber()),
                                 Format("%u", entry.recordNumber())};
                     }});
}

bool DumpFilesDat(const std::string& path, HFile* file, const std::vector<uint8_t>& head,
                  const CodePage& page) {
  const RecordLength stated = FilesDatRecordLength(head.data(), head.size(), 1);
  if (!head.empty() && stated.status == RecordLength::kNotStated)
    return Fault(path,
                 Format("%zu bytes, too short to hold the record length (byte 13)", head.size()));
  size_t length = head.empty() ? FileRecord::kSize : stated.value;
  if (length == 0) return Fault(path, "record 0 gives a record length of 0");
  // Whole records only: a part record at the end is named as a fault.
  return PrintTable(path, file, length,
                    {"files.dat",
                     "records",
                     FileRecord::kSize,
                     {{"Record", true},
                      {"FileName", false},
                      {"RecLen", true},
                      {"Flags", false},
                      {"DL", true},
                      {"Date", false},
                      {"Size", true}},
                     [&](size_t r, const uint8_t* held, std::vector<std::string>* cells) {
                       FileRecord record;
                       std::copy_n(held, FileRecord::kSize, record.bytes);
                       DosDate date = record.fileDate();
                       *cells = {Format("%zu", r),
                                 Shown(page, record.fileName()),
                                 Format("%u", record.recordLength()),
                                 Format("0x%04X", record.flags()),
                                 Format("%u", record.downloadCount()),
                                 Format("%02u.%02u.%04u", date.day(), date.month(), date.year()),
                                 Format("%u", record.fileSize())};
                     }});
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

// Run by root in a board that another user owns, the check and the plan read the board as its
// owner does, and as a zub run there does: they take the owner's identity (DosActAsOwnerOf)
// before they open anything of the board, so that nothing its writers name is read with root's
// rights. A board that root owns is read as root. Returns false, after naming the failure, when
// the identity cannot be taken.
bool TakeBoardOwner(const std::string& dir) {
  bool found = false;
  const ReturnCode rc = DosActAsOwnerOf(kAreaDat, &found);
  if (rc == kNoError) return true;
  std::fprintf(stderr, "fbdump: %s: cannot take the identity of its owner, RC = %u (%s)\n",
               EscapeControls(dir).c_str(), unsigned{rc}, CauseWords(rc));
  return false;
}

// Enters the base in `dir`, whose paths are read as zub reads them, run in the base's directory,
// as the board's owner when root runs it (TakeBoardOwner). Returns false after naming why not.
bool EnterBase(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "fbdump: %s: %s\n", EscapeControls(dir).c_str(), std::strerror(errno));
    return false;
  }
  return TakeBoardOwner(dir);
}

// Names the file of the base in `dir` that could not be read; the exit code.
int BaseUnreadable(const std::string& dir, const CheckFailure& failure) {
  std::fprintf(stderr, "fbdump: %s/%s cannot be read, RC = %u\n", EscapeControls(dir).c_str(),
               failure.file, unsigned{failure.rc});
  return kExitBaseUnreadable;
}

// fbdump --check: the base in `dir` checked and its result written out.
int CheckMain(const std::string& dir, bool all, bool json, const CodePage& page) {
  if (!EnterBase(dir)) return kExitBaseUnreadable;
  CheckFailure failure;
  std::optional<CheckResult> result = CheckBase(all ? SIZE_MAX : kListedPerKind, &failure, &page);
  if (!result) return BaseUnreadable(dir, failure);
  Out = json ? CheckJson(dir, *result, page) : CheckText(dir, *result, page);
  FlushOut();
  if (result->droppedOrUntestable > 0) return kExitDroppedOrUntestable;
  return result->findings() > 0 ? kExitFindings : 0;
}

// fbdump --plan: the next zub run in `dir`, planned and written out.
int PlanMain(const std::string& dir, bool json, const CodePage& page) {
  if (!EnterBase(dir)) return kExitBaseUnreadable;
  CheckFailure failure;
  std::optional<RunPlan> plan = PlanRun(&failure);
  if (!plan) return BaseUnreadable(dir, failure);
  const PlanSpill spill = [](const std::string& text) {
    Out = text;
    FlushOut();
  };
  (json ? PlanJson : PlanText)(dir, *plan, page, spill);
  return 0;
}

}  // namespace

namespace {

// The command line.
struct Arguments {
  std::optional<Kind> forced;  // --kind
  std::vector<std::string> paths;
  bool check = false, plan = false, all = false, json = false;
  std::string codePage = "437";  // --codepage: the code page of the records' texts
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
    if (arg == "--check" || arg == "--plan" || arg == "--all" || arg == "--json") {
      (arg == "--check"  ? args->check
       : arg == "--plan" ? args->plan
       : arg == "--all"  ? args->all
                         : args->json) = true;
      continue;
    }
    if (arg == "--codepage" || arg.rfind("--codepage=", 0) == 0) {
      if (arg.size() == 10) {
        if (i + 1 == argc) return Usage("--codepage needs a value");
        args->codePage = argv[++i];
      } else {
        args->codePage = arg.substr(11);
      }
      // An empty name would be iconv's for the locale's own character set.
      if (args->codePage.empty()) return Usage("--codepage needs a value");
    } else if (arg == "--kind" || arg.rfind("--kind=", 0) == 0) {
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
int DumpFiles(const std::vector<std::string>& paths, const std::vector<Kind>& kinds,
              const CodePage& page) {
  bool allWhole = true;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) Out += '\n';
    const std::string& path = paths[i];
    // Opened as the programs of the base open a file: no open waits, and only a regular file
    // is taken (a FIFO, a device or a directory gives RC = 5), its name matched as zub matches
    // it.
    HFile file;
    std::vector<uint8_t> head;
    ReturnCode rc = DosOpen(path.c_str(), OpenMode::kReadExisting, &file);
    if (rc == kNoError) rc = ReadHead(&file, &head);
    bool whole = rc == kNoError ? kinds[i] == Kind::kArea    ? DumpAreaDat(path, &file, head, page)
                                  : kinds[i] == Kind::kIndex ? DumpIndex(path, &file, page)
                                                             : DumpFilesDat(path, &file, head, page)
                                : Fault(path, Format("cannot be read, RC = %u", unsigned{rc}));
    allWhole = allWhole && whole;
  }
  FlushOut();
  return allWhole ? 0 : kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (std::optional<int> answered = ReadArguments(argc, argv, &args)) return *answered;
  const std::unique_ptr<CodePage> page = CodePage::Open(args.codePage);
  if (!page) {
    return Usage(Format("unknown code page %s", EscapeControls(args.codePage).c_str()).c_str());
  }
  if (args.check && args.plan) return Usage("--check and --plan go each on its own");
  if (args.check) {
    if (args.forced) return Usage("--kind does not go with --check");
    if (args.paths.size() > 1) return Usage("--check takes one directory");
    return CheckMain(args.paths.empty() ? "." : args.paths[0], args.all, args.json, *page);
  }
  if (args.plan) {
    if (args.forced) return Usage("--kind does not go with --plan");
    if (args.all) return Usage("--all goes with --check");
    if (args.paths.size() > 1) return Usage("--plan takes one directory");
    return PlanMain(args.paths.empty() ? "." : args.paths[0], args.json, *page);
  }
  if (args.all || args.json) return Usage("--all and --json go with --check or --plan");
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
  return DumpFiles(args.paths, kinds, *page);
}
