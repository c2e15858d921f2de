// ParseOptions on a fresh run state: which arguments it reads, and that it upper-cases them in
// place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zub/options.h"
#include "zub/run_state.h"

namespace {

// Each row pairs an argument list with the text and options it must leave behind. Three arguments
// are neither read nor upper-cased, the last non-empty value of a repeated option wins
// ("-Dlongname.txt", "-Dab" gives AB), and byte 0xE4 stays unchanged.
TEST(ParseOptions, ReadsOneOrTwoArgumentsUpperCasedInPlace) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> argsAfter;
    uint32_t reportEnabled;
    // A bare "-d" turns the report on but leaves this path at its default.
    const char* reportPath;
    const char* logPath;
  } cases[] = {
      {{}, {}, 0, "Dupe.txt", "zub.log"},
      {{"-dfile.lst"}, {"-DFILE.LST"}, 1, "FILE.LST", "zub.log"},
      {{"-l"}, {"-L"}, 0, "Dupe.txt", "zub.log"},
      {{"x-dy"}, {"X-DY"}, 0, "Dupe.txt", "zub.log"},
      {{"-la.log", "-lb.log"}, {"-LA.LOG", "-LB.LOG"}, 0, "Dupe.txt", "B.LOG"},
      {{"-da", "-db", "-dc"}, {"-da", "-db", "-dc"}, 0, "Dupe.txt", "zub.log"},
      {{"-D\xe4z"}, {"-D\xe4Z"}, 1, "\xe4Z", "zub.log"},
      {{"-d"}, {"-D"}, 1, "Dupe.txt", "zub.log"},
      {{"/D"}, {"/D"}, 0, "Dupe.txt", "zub.log"},
      {{"x", "-lother.log"}, {"X", "-LOTHER.LOG"}, 0, "Dupe.txt", "OTHER.LOG"},
      {{"-Dlongname.txt", "-Dab"}, {"-DLONGNAME.TXT", "-DAB"}, 1, "AB", "zub.log"},
      {{"-Dfirst.txt", "-D"}, {"-DFIRST.TXT", "-D"}, 1, "FIRST.TXT", "zub.log"},
      {{"-Dd.txt", "-Lrun.log"}, {"-DD.TXT", "-LRUN.LOG"}, 1, "D.TXT", "RUN.LOG"},
  };
  for (const Case& c : cases) {
    // State is shared by all rows, so a path set by one would otherwise leak into the next.
    ResetRunState();
    // ParseOptions writes through argv, so it gets a copy, not resized while argv points into it.
    std::vector<std::string> storage = c.args;
    std::vector<char*> argv = {const_cast<char*>("zub")};
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The count includes the program name but not the closing nullptr.
    ParseOptions(static_cast<int>(storage.size() + 1), argv.data());
    EXPECT_EQ(storage, c.argsAfter);
    EXPECT_EQ(State.Options.ReportEnabled, c.reportEnabled);
    EXPECT_EQ(State.Options.ReportPath, c.reportPath);
    EXPECT_EQ(State.Options.LogPath, c.logPath);
  }
}

}  // namespace
