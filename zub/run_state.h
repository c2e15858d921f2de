// The run state of zub (run_state.cpp): what lives for the run, one instance per process, read
// and written directly by the phases of a run (run.cpp calls them in order). What a single call
// works on is passed to it, and what it finds out is returned. The report writer's thread never
// reads it: it is handed what it needs.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/base/base_names.h"
#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"
#include "common/os/system.h"
#include "common/os/threads.h"
#include "common/os/writers.h"

// The run's figures, as the totals report them.
struct RunCounters {
  uint32_t KeptCount = 0;    // entries the rebuild kept: the used slots of the EntryTable
  uint32_t DupeCount = 0;    // adjacent pairs with equal names
  uint32_t FaultyCount = 0;  // entries the rebuild dropped
};

// Exit codes of a run.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitSecondInstance = 1;
inline constexpr int kExitOwnFileFailed = 2;  // zub could not read or write one of its own files
inline constexpr int kExitGuardFailed = 2;    // the single-instance guard could not be created
inline constexpr int kExitConsoleFailed = 2;  // the console output could not be written
inline constexpr int kExitNoBoard = 2;  // neither area.dat nor maxfiles.idx: no board, nothing made
inline constexpr int kExitStopped = 2;  // a signal asked the run to stop

// The command line's choices (options.cpp).
struct CommandLineOptions {
  std::string LogPath = kDefaultLog;
  std::string ReportPath = kDefaultReport;
  uint32_t ReportEnabled = 0;
};

// A log line written before OpenRunLog, which waits until the log is open: its text, its mark,
// and the cause in words that standard error adds to it (none when the text says it all).
struct HeldLogLine {
  std::string Text;
  int32_t Error = 0;
  std::string Why;
};

// The run log (run_log.cpp), open from OpenRunLog to CloseRunLog. Lines written before
// OpenRunLog wait in Held until the log is open.
struct RunLogFile {
  HFile File;
  bool Opened = false;  // OpenRunLog has run, whether the log opened or not
  std::string Path;     // the file the log went to; empty when none opened
  std::vector<HeldLogLine> Held;
  // For standard error, each with the cause in words behind it where one is known:
  std::string FirstProblem;  // the text of the first "!" line, or of a failure told nowhere else
  std::string FirstFailure;  // the same, of the first one told once the run's exit code was set:
                             // what failed the run
};

// The problems of the run, each counted once, where it is found: the line on standard error
// gives their number (totals.cpp). A problem may take several "!" lines, or none (a log that did
// not open); each kind is counted by what it is about, so that the same file or entry told twice
// is one problem.
struct RunProblems {
  uint32_t Faulty = 0;                // entries the rebuild found faulty ("Error NoFile")
  std::set<std::string> Unreadable;   // entries whose record could not be read, by their bytes
  std::set<std::string> FailedFiles;  // files that failed the run (zub's own, the console, the
                                      // guard and the board's lock), by the path they are told by
  uint32_t Count() const {
    return Faulty + static_cast<uint32_t>(Unreadable.size() + FailedFiles.size());
  }
};

// The files that no output of the run may be (outputs.cpp): area.dat, maxfiles.idx, every
// files.dat that the area table names, the fixed outputs maxfiles.old and request.idx (which
// may be none of the others, but are themselves), each asked once, and the outputs opened so
// far. Missing holds the paths of those that do not exist: they are asked again when an output
// is created, since a new file may be the one such a path finds. Filled on the main thread
// before the report writer starts, and only read after that.
struct ProtectedFile {
  FileIdentity Identity;
  const char* Output = nullptr;  // the fixed output it is; none for a file the run reads
};
struct BaseFiles {
  std::vector<ProtectedFile> Taken;
  std::vector<std::pair<std::string, const char*>> Missing;  // a path, and its fixed output
  bool Unknown = false;  // a fixed file is there but could not be asked
  // maxfiles.idx's status, when it could be asked: its permission bits and group are those of
  // every output that the run creates.
  std::optional<FileStatus> IndexStatus;
};

// The tables, allocated by LoadAreaTable and RebuildIndex and freed by ReleaseTables, or when
// the state is reset: each table points into the block that holds it.
struct RunTables {
  // The AreaTable: AreaCount records of AreaRecord::kSize bytes, and the files.dat path each
  // area leads to (none when its files.bbs path holds no '.').
  MemBlock AreaMemory;
  uint8_t* AreaTable = nullptr;
  uint32_t AreaCount = 0;
  std::vector<std::optional<std::string>> FilesDatPaths;
  // Where each area's files.dat is, found the first time one of its records is read: the walk's
  // code (0: found), the held directory and name, and the directory's identity, which a place
  // given up to keep within the descriptor budget must have again when it is walked anew.
  struct FilesDatPlace {
    bool walked = false;
    ReturnCode rc = kNoError;
    HPlace place;
    FileIdentity directory;
  };
  std::vector<FilesDatPlace> FilesDatPlaces;
  std::deque<uint16_t> HeldPlaces;  // the areas whose place is held, the first held first
  size_t PlaceBudget = 0;           // how many directories the run may hold; 0: not asked yet
  // Who may write or replace area.dat: a files.dat is read only where all of them could.
  FileWriters AreaWriters;
  // The EntryTable: room for every entry of maxfiles.old; the first Counters.KeptCount slots
  // hold the entries the rebuild kept.
  MemBlock EntryMemory;
  IndexEntry* EntryTable = nullptr;
  bool IndexRead = false;  // the EntryTable holds an index read whole (maybe of no entry)
};

// What lives for the run, one group per concern: each group starts at its initial values, and
// ResetRunState puts the whole state back with one assignment.
struct RunState {
  CommandLineOptions Options;
  EventSemaphore InstanceGuard;
  BaseFiles Base;
  RunLogFile Log;
  RunProblems Problems;
  RunTables Tables;
  RunCounters Counters;
  uint32_t StartTime = 0;
  int ExitCode = kExitNormal;
};

extern RunState State;

// Frees the EntryTable, then the AreaTable; both are empty then. The counters stay.
void ReleaseTables();

// Closes what a run left open (the instance guard and the log close as the state is replaced),
// frees the tables and sets the state back to its initial values, as at program start. A run
// that ended normally left nothing open. request.idx and the report are not part of the state:
// their writers, which the run holds for the scan, close them when they go.
void ResetRunState();

// Keeps `text` as the run's first problem when there is none yet: the first "!" line, or a
// failure that no "!" line tells (the log itself not opening, a console that cannot be
// written). `why`: its cause in words, which standard error shows behind it ("text (why)").
void NoteProblem(const char* text, const char* why = nullptr);

// The console, as a failed file is told by (RunProblems).
inline constexpr const char* kConsoleName = "standard output";

// Counts a problem of the run once (RunProblems): a file that failed, by the path it is told by;
// an entry whose record could not be read, by its bytes.
void CountFailedFile(const char* path);
void CountUnreadableEntry(const IndexEntry& entry);
