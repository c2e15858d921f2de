// zub's command line: one to three fuzzed arguments (split at zero bytes) through ParseOptions.
// -D and -L are recognised in any case and only as the first two characters of an argument.
#include <vector>

#include "common/os/ascii.h"
#include "fuzz/fuzz_support.h"
#include "zub/options.h"
#include "zub/run_state.h"

namespace {

bool StartsWithIgnoringCase(const std::string& arg, char letter) {
  return arg.size() >= 2 && arg[0] == '-' && AsciiUpper(arg[1]) == letter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args = {"zub"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 4; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (args.size() < 4 && !current.empty()) args.push_back(current);
  std::vector<std::string> typed = args;
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  ResetRunState();
  ParseOptions(static_cast<int>(args.size()), argv.data());
  const bool counted = args.size() == 2 || args.size() == 3;
  bool report = false, log = false;
  for (size_t i = 1; counted && i < typed.size(); ++i) {
    report = report || StartsWithIgnoringCase(typed[i], 'D');
    log = log || (StartsWithIgnoringCase(typed[i], 'L') && typed[i].size() > 2);
  }
  FUZZ_CHECK(State.Options.ReportEnabled == (report ? 1u : 0u));
  FUZZ_CHECK(!State.Options.ReportPath.empty() && !State.Options.LogPath.empty());
  if (!log) FUZZ_CHECK(State.Options.LogPath == "zub.log");
  if (!report) FUZZ_CHECK(State.Options.ReportPath == "Dupe.txt");
  ResetRunState();
  return 0;
}
