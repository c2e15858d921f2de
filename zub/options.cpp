// The command line: -D (report on, optionally to another file) and -L (another log file), read
// from one or two arguments, each upper-cased in place before it is tested.
#include <cstring>

#include "zub/phases.h"
#include "zub/run_state.h"

namespace {

void UpperCaseInPlace(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
}

// Whether `arg`, upper-cased first, starts with `prefix`; `value` receives what follows it.
bool Matches(char* arg, const char* prefix, const char** value) {
  UpperCaseInPlace(arg);
  if (std::strncmp(arg, prefix, 2) != 0) return false;
  *value = arg + 2;
  return true;
}

void TestReport(char* arg) {
  const char* value;
  if (!Matches(arg, "-D", &value)) return;
  if (*value) State.ReportPath = value;  // the whole value, however long
  State.ReportEnabled = 1;
}

void TestLog(char* arg) {
  const char* value;
  if (Matches(arg, "-L", &value) && *value) State.LogPath = value;
}

}  // namespace

void ParseOptions(int argc, char** argv) {
  if (argc == 2) {
    TestReport(argv[1]);
    TestLog(argv[1]);
  } else if (argc == 3) {
    TestReport(argv[1]);
    TestReport(argv[2]);
    TestLog(argv[1]);
    TestLog(argv[2]);
  }
}
