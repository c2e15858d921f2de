// The run log's line layout, written by the phase itself on a fresh run state.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/zub_fixture.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

namespace {

TEST(RunLog, LinesCarryMarkStampAndAtMost1000CharactersOfText) {
  TempDir dir;
  ResetRunState();
  State.Options.LogPath = dir / "run.log";
  OpenRunLog();
  struct Case {
    std::string text;
    int32_t error;
    std::string expected;  // the line without date and time, as LogTexts gives it
  } cases[] = {
      {"", 0, "# "},
      {"Begin", 0, "# Begin"},
      {"Fehler", 7, "! Fehler"},
      {"100% %s %n", 1, "! 100% %s %n"},
      {std::string(1000, 'x'), 0, "# " + std::string(1000, 'x')},
      {std::string(1500, 'y'), 1, "! " + std::string(1000, 'y')},
  };
  for (const Case& c : cases) WriteLogLine(c.text.c_str(), c.error);
  CloseRunLog();
  EXPECT_EQ(State.ExitCode, 0);

  std::string log = ReadFile(dir / "run.log");
  std::vector<std::string> texts = LogTexts(log);
  ASSERT_EQ(texts.size(), std::size(cases));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], cases[i].expected) << i;
  EXPECT_EQ(log.substr(21, 2), " \n");  // the empty text: 22 characters and the line feed
}

}  // namespace
