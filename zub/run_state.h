// The run state of zub: what lives for the run, one instance per process, read and written
// directly by the phases of a run. What a single call works on is passed to it, and what it
// finds out is returned. The report writer thread reads the tables and the hand-off only during
// a hand-off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/base_names.h"
#include "common/os.h"
#include "common/records.h"

// The run's figures, as the totals report them.
struct RunCounters {
  uint32_t KeptCount = 0;    // entries the rebuild kept
  uint32_t DupeCount = 0;    // adjacent pairs with equal names
  uint32_t FaultyCount = 0;  // entries the rebuild dropped
};

// Exit codes of a run.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitSecondInstance = 1;
inline constexpr int kExitOwnFileFailed = 2;  // zub could not read or write one of its own files
inline constexpr int kExitGuardFailed = 2;    // the single-instance guard could not be created
inline constexpr int kExitConsoleFailed = 2;  // the console output could not be written

// The command line's choices (options.cpp).
struct CommandLineOptions {
  std::string LogPath = kDefaultLog;
  std::string ReportPath = kDefaultReport;
  uint32_t ReportEnabled = 0;
};

// The run log (run_log.cpp), open from OpenRunLog to CloseRunLog. Lines written before
// OpenRunLog wait in Held until the log is open.
struct RunLogFile {
  HFile File;
  bool Opened = false;  // OpenRunLog has run, whether the log opened or not
  std::string Path;     // the file the log went to; empty when none opened
  std::vector<std::pair<std::string, int32_t>> Held;
  uint32_t Problems = 0;     // "!" lines of the run, written or not
  std::string FirstProblem;  // the text of the first of them, or of a failure told nowhere else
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
};

// The tables, allocated by LoadAreaTable and RebuildIndex and freed by ReleaseTables.
struct RunTables {
  // The AreaTable: AreaCount records of AreaRecord::kSize bytes, and the files.dat path each
  // area leads to (none when its files.bbs path holds no '.').
  uint8_t* AreaTable = nullptr;
  uint32_t AreaCount = 0;
  std::vector<std::optional<std::string>> FilesDatPaths;
  // The EntryTable: room for every entry of maxfiles.old; the first EntryCount slots are used.
  IndexEntry* EntryTable = nullptr;
  uint32_t EntryCount = 0;
};

struct ReportHandOff;  // zub/report_writer.h

// The report writer (report_writer.cpp): its semaphores and thread, and the hand-off under way.
// The semaphores carry no data, so a hand-off's argument is passed beside them: HandOff points
// to it, in the main thread's frame, from right before the main thread posts WorkReady until it
// has the writer's WorkDone (or, for the last hand-off, until the writer has ended), and is
// none at every other time. The writer reads it only in between, when the main thread waits:
// the posts order the accesses, and no lock or atomic is needed.
struct ReportWriterState {
  HEV WorkReady = nullptr;
  HEV WorkDone = nullptr;
  ThreadId Thread;
  bool Running = false;
  ProcessorSet MainProcessors;  // what the main thread could run on before the writer started
  const ReportHandOff* HandOff = nullptr;
};

// What lives for the run, one group per concern: each group starts at its initial values, and
// ResetRunState puts the whole state back with one assignment.
struct RunState {
  CommandLineOptions Options;
  HEV InstanceGuard = nullptr;
  HFile BoardLock;  // the board's directory, locked for the run
  BaseFiles Base;
  RunLogFile Log;
  RunTables Tables;
  ReportWriterState Report;
  RunCounters Counters;
  uint32_t StartTime = 0;
  int ExitCode = kExitNormal;
};

extern RunState State;

// Frees the EntryTable, then the AreaTable; both are empty then.
void ReleaseTables();

// Closes what a run left open (a report writer still running is stopped, files and semaphores
// are closed, the tables freed) and sets the state back to its initial values, as at program
// start. A run that ended normally left nothing open.
void ResetRunState();

// The record of area `areaNumber`, when area.dat has one.
std::optional<AreaRecord> AreaAt(uint16_t areaNumber);

// The files.dat path of area `areaNumber`: none when the area is missing or its files.bbs path
// holds no '.'.
const std::string* FilesDatPathOf(uint16_t areaNumber);

// Adds an output of the run to the files that no later output may be.
void ProtectOutput(const FileIdentity& identity);
// A protected file was replaced by a rename: `now` takes the place of `old`, whose inode is
// free for the next file created.
void ProtectReplaced(const FileIdentity& old, const FileIdentity& now);

// Whether the file `identity`, which the run has just created, is one of the base's files: one
// that was missing and whose path finds the new file now (another case of its name, say).
// `self`: the fixed output being created (maxfiles.old), which may be the file its own name
// finds.
bool IsMissingBaseFile(const FileIdentity& identity, const char* self = nullptr);

// Whether the existing file `path` may be written as an output (as the fixed output `self`,
// when given): 0 when it is missing or is no file of the base and no other output;
// kErrorAccessDenied when it is one; or the code of a query that failed (what cannot be asked
// is not written).
ReturnCode CheckOutputPath(const char* path, const char* self = nullptr);

// Opens `path` in `mode` as one of the run's outputs (request.idx, the run log, the report),
// unless it is one of the base's own files or another output: such a path is refused with
// kErrorAccessDenied, and a file that the open created for it is removed again. Returns 0 with
// `file` open and `identity` set, or the failure code with `file` not open.
ReturnCode OpenOutput(const char* path, OpenMode mode, HFile* file, FileIdentity* identity,
                      const char* self = nullptr);

// Marks the run as failed on one of zub's own files and logs "Error File   : <path> RC = <rc>".
void FailOwnFile(const char* path, ReturnCode rc);
