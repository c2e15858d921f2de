// A whole garno run on a fuzzed files.dat, under one of a few argument forms. Afterwards the
// input path holds either the old bytes (on a refusal, with a non-zero exit code) or the whole
// converted content: every whole record at the stride of record 0 with flags 0x0041 turned into
// 0x0071, every other byte as it was. No new file is left behind either way.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "common/base/records.h"
#include "fuzz/fuzz_support.h"
#include "garno/garno_run.h"

namespace {

struct ArgumentForm {
  const char* directory;  // made before the run, or nullptr
  const char* input;      // the argument, also where the input is written
  const char* newPath;    // where garno puts its new file; nullptr when it must refuse
};

const ArgumentForm kForms[] = {
    {nullptr, "files.dat", "files.new"},
    {"area.v2", "area.v2/FILESDAT", "area.new"},  // the last '.' stands in a directory name
    {nullptr, "FILES.new", nullptr},              // the new path is the input itself
    {nullptr, "filesdat", nullptr},               // no '.' at all
};

std::string Converted(const std::string& input) {
  std::string out = input;
  const size_t stride = static_cast<uint8_t>(input[FileRecord::kRecordLengthOffset]);
  for (size_t at = 0; at + stride <= input.size(); at += stride) {
    auto* bytes = reinterpret_cast<uint8_t*>(out.data() + at);
    if (ReadU16(bytes, FileRecord::kFlagsOffset) == kFlagsLimited)
      WriteU16(bytes, FileRecord::kFlagsOffset, kFlagsLimitFree);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceConsole();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Sections in(data, size);
  const ArgumentForm& form = kForms[in.Byte() % std::size(kForms)];
  const std::string input = in.Bytes();

  fuzz::WorkDir dir;
  if (form.directory) mkdir(form.directory, 0700);
  fuzz::Write(form.input, input);
  std::string program = "garno", argument = form.input;
  char* argv[] = {program.data(), argument.data(), nullptr};
  const int exitCode = RunGarno(2, argv);

  const std::optional<std::string> after = fuzz::Read(form.input);
  FUZZ_CHECK(after.has_value());
  const bool usable =
      input.size() >= FileRecord::kRecordLengthEnd &&
      static_cast<uint8_t>(input[FileRecord::kRecordLengthOffset]) >= kGarnoMinRecordLength;
  if (!form.newPath || !usable) {
    FUZZ_CHECK(exitCode != 0);
    FUZZ_CHECK(*after == input);
  } else {
    FUZZ_CHECK(exitCode == 0);
    FUZZ_CHECK(*after == Converted(input));
  }
  if (form.newPath) FUZZ_CHECK(!fuzz::Read(form.newPath));
  return 0;
}
