// The phases of a zub run, in the order the run driver calls them. They communicate through the
// run state (zub/run_state.h), which holds what lives for the run; what a single call works on
// is passed to it.
#pragma once

#include <cstdint>
#include <span>

#include "common/os.h"
#include "common/records.h"

struct DuplicatePair;  // zub/run_state.h

// options.cpp: a lone --help, -h, -? or --version is answered on the console instead of a run
// (true: the run ends there, having touched nothing).
bool AnswerHelpOrVersion(int argc, char** argv);
// Reads -D and -L from a command line of one or two arguments.
void ParseOptions(int argc, char** argv);

// run_log.cpp: lines logged before OpenRunLog wait until WriteHeldLogLines writes them.
void OpenRunLog();
void WriteHeldLogLines();
int32_t WriteLogLine(const char* text, int32_t error);
// WriteLogLine of the formatted text.
void WriteLogFormat(int32_t error, const char* format, ...) __attribute__((format(printf, 2, 3)));
void CloseRunLog();

// area_table.cpp
void LoadAreaTable();

// rebuild.cpp
void RebuildIndex();

// request_index.cpp
void CreateRequestIndex();
// Writes the entry in EntryTable slot `slot` to request.idx.
void WriteRequestEntry(uint32_t slot);
void CloseRequestIndex();

// scan.cpp
void ScanDuplicates();
// Resolves the duplicate pair in two neighbouring EntryTable slots: reads both records, hands the
// pair to the report writer when it runs, and carries the first entry into the second slot when
// its record's date is the later one. `startsGroup`: the pair before it had another name.
void ResolveDuplicate(std::span<IndexEntry, 2> pair, bool startsGroup);

// report_writer.cpp
void StartReportWriter();
void StopReportWriter();
// The main thread's side of a hand-off: the writer lists `pair` before this returns.
void HandOverPair(const DuplicatePair& pair);

// totals.cpp
void ReportTotals();

// files_dat.cpp: reads record `recordNumber` of the files.dat at `path` into `record`: the first
// 64 bytes give the file's recordLength, then the record at recordNumber x recordLength is read.
// Returns 0 when the record was read whole (its first min(recordLength, 64) bytes; the rest of
// the buffer is zero); else the open's code, kErrorInvalidData for a recordLength below
// kZubMinRecordLength, or the read's code (kErrorHandleEof when the file ends before the record
// does). `record` may then hold anything.
ReturnCode ReadFileRecord(const char* path, uint16_t recordNumber, FileRecord* record);

// run.cpp: a whole run; returns the exit code.
int RunZub(int argc, char** argv);
