// The one run state of the process, its release, and the note and count of its problems.
#include "zub/run_state.h"

#include "common/os/system.h"

RunState State;

void ReleaseTables() {
  RunTables& tables = State.Tables;
  tables.EntryMemory = MemBlock{};
  tables.AreaMemory = MemBlock{};
  tables.EntryTable = nullptr;
  tables.IndexRead = false;
  tables.AreaTable = nullptr;
  tables.AreaCount = 0;
}

void ResetRunState() {
  ReleaseTables();
  State = RunState{};
}

void NoteProblem(const char* text, const char* why) {
  std::string shown = text;
  if (why && *why) shown.append(" (").append(why).append(")");
  if (State.Log.FirstProblem.empty()) State.Log.FirstProblem = shown;
  // Every failure of the run sets its exit code before it is told.
  if (State.ExitCode != kExitNormal && State.Log.FirstFailure.empty())
    State.Log.FirstFailure = shown;
}

void CountFailedFile(const char* path) {
  State.Problems.FailedFiles.emplace(path);
}

void CountUnreadableEntry(const IndexEntry& entry) {
  State.Problems.Unreadable.emplace(reinterpret_cast<const char*>(entry.bytes), IndexEntry::kSize);
}
