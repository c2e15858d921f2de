// A whole zub run on a fuzzed file base: area.dat, maxfiles.idx and the files.dat of the first
// areas come from the input, the options from a small table, some of which name the base's own
// files. After the run area.dat is as it was, maxfiles.old equals the original index, the new
// index is a subsequence of its whole entries, as many as the run kept, followed by the bytes
// after the original's last whole entry, request.idx is
// one of the new index's, and kept plus faulty equals their number; no scratch file is left. A
// base whose files.dat records are all shorter than the 38 bytes zub uses drops nothing. Every
// '/' of area.dat becomes '_', so every path stays in the work directory. A full disk (the work
// directory is in /dev/shm as a rule) is a run like any other: it fails with exit code 2, may
// leave no maxfiles.old and a request.idx cut short, and all else still holds.
#include <algorithm>
#include <set>
#include <vector>

#include "common/os/ascii.h"
#include "common/base/base_names.h"
#include "common/base/records.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fixture.h"
#include "zub/run.h"
#include "zub/run_state.h"

namespace {

// Command lines of the run; the ones with paths name files in the work directory only.
const std::vector<std::vector<std::string>> kCommandLines = {
    {},
    {"-D"},
    {"-dreport.txt"},
    {"-Lrun.log"},
    {"-D", "-lrun.log"},
    {"-D", "x", "y"},
    {"-Dmaxfiles.idx"},
    {"-Lmaxfiles.idx", "-Darea.dat"},
    {"-Lrequest.idx", "-Dmaxfiles.old"},
    {"-Ldupe.txt", "-Dzub.log"},
    {"-Lmaxfiles.old", "-D"},
};

// The distinct files.dat paths of the first areas, in area order, as zub derives them.
std::vector<std::string> FilesDatPaths(const std::string& areaDat) {
  std::vector<std::string> paths;
  const RecordLength stride =
      AreaDatRecordLength(reinterpret_cast<const uint8_t*>(areaDat.data()), areaDat.size());
  if (stride.status != RecordLength::kUsable) return paths;
  size_t count = std::min<size_t>(areaDat.size() / stride.value, 64);
  std::set<std::string> seen;
  for (size_t k = 0; k < count; ++k) {
    uint8_t record[AreaRecord::kSize];
    HoldRecordBytes(areaDat, k * stride.value, AreaRecord::kSize, record);
    std::optional<std::string> path = FilesDatPath(AreaRecord{record});
    if (!path || path->empty() || AsciiLowered(*path) == kAreaDat) continue;
    if (seen.insert(AsciiLowered(*path)).second) paths.push_back(*path);
  }
  return paths;
}

// Whether a file of the work directory whose name ends in "dat" has a record length that zub
// can use: more than 13 bytes, and 38 or more at byte 13. Every files.dat path leads to one of
// these files or to nothing.
bool AnyUsableRecordLength() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = AsciiLowered(entry.path().filename().string());
    if (!name.ends_with(kFilesDatExtension)) continue;
    std::optional<std::string> bytes = fuzz::Read(entry.path().string());
    if (bytes && bytes->size() >= FileRecord::kRecordLengthEnd &&
        static_cast<uint8_t>((*bytes)[FileRecord::kRecordLengthOffset]) >= kZubMinRecordLength)
      return true;
  }
  return false;
}

// Whether a file of a name that the rebuild writes its new index to is left.
bool ScratchLeft() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.size() == std::string_view(kScratchPrefix).size() + 2 &&
        name.starts_with(kScratchPrefix))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Sections in(data, size);
  std::vector<std::string> args = kCommandLines[in.Byte() % kCommandLines.size()];
  std::string areaDat = in.Bytes();
  std::replace(areaDat.begin(), areaDat.end(), '/', '_');
  const std::string index = in.Bytes();

  fuzz::WorkDir dir;
  fuzz::Write(kAreaDat, areaDat);
  fuzz::Write(kIndex, index);
  for (const std::string& path : FilesDatPaths(areaDat)) {
    if (in.empty()) break;
    fuzz::Write(path, in.Bytes());
  }

  std::vector<std::string> argStore = {"zub"};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const bool usable = AnyUsableRecordLength();
  ResetRunState();
  const int exitCode = RunZub(static_cast<int>(argStore.size()), argv.data());
  const RunCounters counters = State.Counters;
  ResetRunState();

  FUZZ_CHECK(exitCode == kExitNormal || exitCode == kExitOwnFileFailed);
  const bool failed = exitCode == kExitOwnFileFailed;
  const std::optional<std::string> old = fuzz::Read(kOldIndex);
  const std::optional<std::string> rebuilt = fuzz::Read(kIndex);
  FUZZ_CHECK(old ? *old == index : failed);
  // The bytes after the last whole entry, a torn entry, stay behind the entries kept.
  const size_t tail = index.size() % IndexEntry::kSize;
  FUZZ_CHECK(rebuilt && rebuilt->size() >= tail &&
             rebuilt->compare(rebuilt->size() - tail, tail, index, index.size() - tail, tail) == 0);
  const std::string entries = rebuilt->substr(0, rebuilt->size() - tail);
  FUZZ_CHECK(IsSubsequenceOfEntries(entries, index));
  FUZZ_CHECK(entries.size() / IndexEntry::kSize == counters.KeptCount);
  FUZZ_CHECK(counters.KeptCount + counters.FaultyCount == index.size() / IndexEntry::kSize);
  FUZZ_CHECK(usable || counters.FaultyCount == 0);
  FUZZ_CHECK(fuzz::Read(kAreaDat) == areaDat);
  std::optional<std::string> request = fuzz::Read(kRequestIndex);
  if (request && failed) request->resize(request->size() - request->size() % IndexEntry::kSize);
  FUZZ_CHECK(request ? IsSubsequenceOfEntries(*request, entries) : failed);
  FUZZ_CHECK(!ScratchLeft());
  return 0;
}
