// The run state's reset: what a run left open is closed, not dropped. request.idx and the report
// are not part of the state: their writers, which the run driver holds for the scan, remove
// their unfinished new files when they go, and a report writer still running then is stopped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/zub_fixture.h"
#include "zub/report_writer.h"
#include "zub/request_index.h"
#include "zub/run_log.h"
#include "zub/run_state.h"
#include "zub/scan.h"

namespace {

TEST(RunState, ResetClosesWhatARunLeftOpen) {
  TempDir dir;
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  ResetRunState();
  // A run stopped in the middle of its scan: guard, log, request.idx and report writer open.
  State.Options.LogPath = "run.log";
  State.Options.ReportPath = "report.txt";
  State.Options.ReportEnabled = 1;
  ASSERT_EQ(DosCreateEventSem("\\sem32\\zub", &State.InstanceGuard), kNoError);
  OpenRunLog();
  {
    RequestIndexWriter request(State.Tables.EntryTable);
    request.Create();
    ReportWriter report;
    StartDuplicateReport(&report);
    ASSERT_TRUE(report.Running());
  }  // the run is abandoned: its writers go
  ResetRunState();
  EXPECT_EQ(State.Options.LogPath, "zub.log");
  // The log takes a write open again (an open of ours would refuse it); the unfinished
  // request.idx and report are gone, and with them their scratch files.
  {
    HFile file;
    EXPECT_EQ(DosOpen("run.log", OpenMode::kAppendOrCreate, &file), kNoError);
    DosClose(&file);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"run.log", "sem32"}));
  for (const char* name : {"\\sem32\\zub", "\\sem32\\zub1", "\\sem32\\zub2"}) {
    EventSemaphore sem;
    EXPECT_EQ(DosCreateEventSem(name, &sem), kNoError) << name;
  }
  std::filesystem::current_path(home);
}

}  // namespace
