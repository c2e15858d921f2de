// The one run state of the process, and the helpers that read it.
#include "zub/run_state.h"

#include "common/format.h"
#include "zub/phases.h"
#include "zub/run_log.h"

RunState State;

void ReleaseTables() {
  RunTables& tables = State.Tables;
  if (tables.EntryTable) DosFreeMem(tables.EntryTable);
  if (tables.AreaTable) DosFreeMem(tables.AreaTable);
  tables.EntryTable = nullptr;
  tables.EntryCount = 0;
  tables.AreaTable = nullptr;
  tables.AreaCount = 0;
}

void ResetRunState() {
  if (State.Report.Running) StopReportWriter();
  if (State.Log.File.isOpen()) DosClose(&State.Log.File);
  if (State.BoardLock.isOpen()) DosClose(&State.BoardLock);
  for (HEV sem : {State.Report.WorkReady, State.Report.WorkDone, State.InstanceGuard})
    if (sem) DosCloseEventSem(sem);
  ReleaseTables();
  State = RunState{};
}

std::optional<AreaRecord> AreaAt(uint16_t areaNumber) {
  if (areaNumber >= State.Tables.AreaCount) return std::nullopt;
  return AreaRecord{State.Tables.AreaTable + static_cast<size_t>(areaNumber) * AreaRecord::kSize};
}

const std::string* FilesDatPathOf(uint16_t areaNumber) {
  const std::vector<std::optional<std::string>>& paths = State.Tables.FilesDatPaths;
  if (areaNumber >= paths.size() || !paths[areaNumber]) return nullptr;
  return &*paths[areaNumber];
}

void FailOwnFile(const char* path, ReturnCode rc) {
  State.ExitCode = kExitOwnFileFailed;
  WriteLogFormat(kLogError, "Error File   : %s RC = %3u", EscapeControls(path).c_str(), rc);
}
