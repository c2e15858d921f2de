// The command line: -D (report on, optionally to another file) and -L (another log file), read
// from one or two arguments, each upper-cased in place before it is tested; and the answers to
// --help and --version, and the refusal of any other --option, given before anything else
// happens.
#include "zub/options.h"

#include <cstring>
#include <span>

#include "common/os/ascii.h"
#include "common/os/codes.h"
#include "common/support/about.h"
#include "zub/run_state.h"

namespace {

constexpr const char kUsage[] =
    "Usage: zub [-D[report]] [-L[log]]\n"
    "Run in the directory of area.dat and maxfiles.idx: keeps a copy of the index as\n"
    "maxfiles.old, rewrites maxfiles.idx without its faulty entries, writes request.idx\n"
    "with one entry per file name, appends to the run log and prints the totals.\n"
    "\n"
    "  -D[report]      also write the duplicate report, to REPORT (default Dupe.txt)\n"
    "  -L[log]         append the run log to LOG (default zub.log, else zub-fallback.log)\n"
    "  -h, -?, --help  print this text; --version: print the version\n"
    "\n"
    "An option's value follows its letter directly and is upper-cased; at most two\n"
    "options are read, none of three or more arguments; others are ignored, but an\n"
    "unknown --option is refused before anything is touched.\n"
    "fbdump --check shows what the next run would do, and changes nothing.\n"
    "Reads: area.dat, maxfiles.idx, the files.dat of the areas. Paths with a drive\n"
    "letter (F:\\FILES\\) go through the drive map: see zub(1), FILES and ENVIRONMENT.\n"
    "Writes: maxfiles.old, maxfiles.idx, request.idx, the run log, the report.\n"
    "Exit codes: 0 done; 1 another zub runs, nothing touched; 2 a file of zub's own\n"
    "could not be read or written (see the run log).\n"
    "See zub(1).\n";

constexpr const char kHint[] =
    "Usage: zub [-D[report]] [-L[log]]; zub --help tells more.\n"
    "fbdump --check shows what the next run would do, and changes nothing.\n";

// Whether `arg` begins with the two letters of the option `prefix`; `value` receives what
// follows them.
bool HasOptionPrefix(const char* arg, const char* prefix, const char** value) {
  if (std::strncmp(arg, prefix, 2) != 0) return false;
  *value = arg + 2;
  return true;
}

void ReadReportOption(const char* arg) {
  const char* value;
  if (!HasOptionPrefix(arg, "-D", &value)) return;
  if (*value) State.Options.ReportPath = value;  // the whole value, however long
  State.Options.ReportEnabled = 1;
}

void ReadLogOption(const char* arg) {
  const char* value;
  if (HasOptionPrefix(arg, "-L", &value) && *value) State.Options.LogPath = value;
}

}  // namespace

std::optional<ReturnCode> AnswerHelpOrVersion(int argc, char** argv) {
  return AnswerAbout(argc, argv, "zub", kUsage, kHint);
}

void ParseOptions(int argc, char** argv) {
  // Only one or two arguments are read: none of three or more.
  if (argc != 2 && argc != 3) return;
  const std::span<char*> args(argv + 1, static_cast<size_t>(argc - 1));
  for (char* arg : args) AsciiUpperInPlace(arg);
  // -D on every argument first, then -L: a later argument's value replaces an earlier one's.
  for (const char* arg : args) ReadReportOption(arg);
  for (const char* arg : args) ReadLogOption(arg);
}
