// The run state's reset: what a run left open is closed, not dropped. request.idx and the report
// are not part of the state: their writers, which the run driver holds for the scan, close them
// when they go, and a report writer still running then is stopped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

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
  // Each file takes a write open again (an open of ours would refuse it), each name is free.
  for (const char* path : {"run.log", "request.idx", "report.txt"}) {
    HFile file;
    EXPECT_EQ(DosOpen(path, OpenMode::kAppendOrCreate, &file), kNoError) << path;
    DosClose(&file);
  }
  for (const char* name : {"\\sem32\\zub", "\\sem32\\zub1", "\\sem32\\zub2"}) {
    EventSemaphore sem;
    EXPECT_EQ(DosCreateEventSem(name, &sem), kNoError) << name;
  }
  // The writer was ended as at the end of a run: header and closing line.
  EXPECT_EQ(ReadFile("report.txt"), kEmptyReport);
  std::filesystem::current_path(home);
}

}  // namespace
