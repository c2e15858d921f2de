// The one run state of the process, its release, and the note and count of its problems.
#include "zub/run_state.h"

RunState State;

void ReleaseTables() {
  RunTables& tables = State.Tables;
  if (tables.EntryTable) DosFreeMem(tables.EntryTable);
  if (tables.AreaTable) DosFreeMem(tables.AreaTable);
  tables.EntryTable = nullptr;
  tables.AreaTable = nullptr;
  tables.AreaCount = 0;
}

void ResetRunState() {
  if (State.InstanceGuard) DosCloseEventSem(State.InstanceGuard);
  ReleaseTables();
  State = RunState{};
}

void NoteProblem(const char* text) {
  if (State.Log.FirstProblem.empty()) State.Log.FirstProblem = text;
}

void CountFailedFile(const char* path) {
  State.Problems.FailedFiles.emplace(path);
}

void CountUnreadableEntry(const IndexEntry& entry) {
  State.Problems.Unreadable.emplace(reinterpret_cast<const char*>(entry.bytes), IndexEntry::kSize);
}
