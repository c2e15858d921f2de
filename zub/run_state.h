// The run state of zub: one instance per process, read and written directly by the phases of a
// run. The report writer thread reads the shared part of it only during a hand-off.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/os.h"
#include "common/records.h"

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

struct RunState {
  // Options.
  std::string LogPath = "zub.log";
  std::string ReportPath = "Dupe.txt";
  uint32_t ReportEnabled = 0;
  std::atomic<uint32_t> ScanFinished{0};

  // Semaphores and the report writer.
  HEV InstanceGuard = nullptr;
  HEV WorkReady = nullptr;
  HEV WorkDone = nullptr;
  ThreadId ReportThread;
  bool ReportWriterRunning = false;
  ProcessorSet MainProcessors;  // what the main thread could run on before the report writer
  // What the report writer met: the first failing open or write and the path it concerned.
  // Written by the writer only, read by the main thread after the writer has ended.
  ReturnCode ReportResult = kNoError;
  std::string ReportFailedPath;

  RunCounters Counters;
  uint32_t StartTime = 0;
  uint32_t EndTime = 0;
  int ExitCode = kExitNormal;

  // The run log, open from OpenRunLog to CloseRunLog, and the file it is.
  HFile RunLog;
  std::optional<FileIdentity> RunLogIdentity;

  // The AreaTable: AreaCount records of AreaRecord::kSize bytes, and the files.dat path each
  // area leads to (none when its files.bbs path holds no '.').
  uint8_t* AreaTable = nullptr;
  uint32_t AreaCount = 0;
  std::vector<std::optional<std::string>> FilesDatPaths;

  // The EntryTable: room for every entry of maxfiles.old; the first KeptCount slots are used.
  IndexEntry* EntryTable = nullptr;

  // request.idx, open during the scan: the run of EntryTable slots [RequestRunBegin,
  // RequestRunEnd) waits to be written, short runs are gathered in RequestBuffer.
  HFile RequestIndex;
  ReturnCode RequestResult = kNoError;
  uint32_t RequestRunBegin = 0;
  uint32_t RequestRunEnd = 0;
  std::vector<IndexEntry> RequestBuffer;

  // The duplicate pair under resolution and the records of its two entries.
  uint32_t PairIndex = 0;
  FileRecord RecordA;
  FileRecord RecordB;
};

extern RunState State;

// Frees the EntryTable, then the AreaTable.
void ReleaseTables();

// Releases what the state holds and sets it back to its initial values, as at program start.
void ResetRunState();

// The record of area `areaNumber`, when area.dat has one.
std::optional<AreaRecord> AreaAt(uint16_t areaNumber);

// The files.dat path of area `areaNumber`: none when the area is missing or its files.bbs path
// holds no '.'.
const std::string* FilesDatPathOf(uint16_t areaNumber);

// Opens `path` in `mode` as one of the run's outputs (the run log, the report), unless it is one
// of the base's own files or the file `other` (when given): such a path is refused with
// kErrorAccessDenied, and a file that the open created for it is removed again. Returns 0 with
// `file` open and `identity` set, or the failure code with `file` not open.
ReturnCode OpenOutput(const char* path, OpenMode mode, const FileIdentity* other, HFile* file,
                      FileIdentity* identity);

// Marks the run as failed on one of zub's own files and logs "Error File   : <path> RC = <rc>".
void FailOwnFile(const char* path, ReturnCode rc);
