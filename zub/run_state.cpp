// The one run state of the process, and the helpers that read it.
#include "zub/run_state.h"

#include "zub/phases.h"

RunState State;

void ReleaseTables() {
  if (State.EntryTable) DosFreeMem(State.EntryTable);
  if (State.AreaTable) DosFreeMem(State.AreaTable);
  State.EntryTable = nullptr;
  State.AreaTable = nullptr;
}

void ResetRunState() {
  ReleaseTables();
  State.LogPath = "zub.log";
  State.ReportPath = "Dupe.txt";
  State.ReportEnabled = 0;
  State.ScanFinished.store(0);
  State.InstanceGuard = State.WorkReady = State.WorkDone = nullptr;
  State.ReportThread = ThreadId{};
  State.ReportWriterRunning = false;
  State.MainProcessors = ProcessorSet{};
  State.ReportResult = kNoError;
  State.ReportFailedPath.clear();
  State.Counters = RunCounters{};
  State.StartTime = State.EndTime = 0;
  State.ExitCode = kExitNormal;
  State.RunLog = HFile{};
  State.RunLogIdentity.reset();
  State.AreaTable = nullptr;
  State.AreaCount = 0;
  State.FilesDatPaths.clear();
  State.EntryTable = nullptr;
  State.RequestIndex = HFile{};
  State.RequestResult = kNoError;
  State.RequestRunBegin = State.RequestRunEnd = 0;
  State.RequestBuffer.clear();
  State.PairIndex = 0;
  State.RecordA = FileRecord{};
  State.RecordB = FileRecord{};
}

std::optional<AreaRecord> AreaAt(uint16_t areaNumber) {
  if (areaNumber >= State.AreaCount) return std::nullopt;
  return AreaRecord{State.AreaTable + static_cast<size_t>(areaNumber) * AreaRecord::kSize};
}

const std::string* FilesDatPathOf(uint16_t areaNumber) {
  if (areaNumber >= State.FilesDatPaths.size() || !State.FilesDatPaths[areaNumber]) return nullptr;
  return &*State.FilesDatPaths[areaNumber];
}

void FailOwnFile(const char* path, ReturnCode rc) {
  State.ExitCode = kExitOwnFileFailed;
  WriteLogFormat(1, "Error File   : %s RC = %3u", path, rc);
}
