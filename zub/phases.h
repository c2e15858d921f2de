// The phases of a zub run, in the order the run driver (run.cpp) calls them, each in a file of
// its own. They share what lives for the run through the run state (zub/run_state.h); what a
// phase works on for one call is passed to it, and what it finds out is returned or kept in the
// run state's counters and exit code. The helpers the phases use have their own headers:
// run_log.h, files_dat.h, report_writer.h, request_index.h.
#pragma once

#include <cstdint>
#include <optional>

#include "common/os.h"

class RequestIndexWriter;  // zub/request_index.h

// options.cpp: --help or --version anywhere, or a lone -h or -?, is answered on the console
// instead of a run, and any other --option refused on standard error (an answer: the run ends
// there, having touched nothing; 0, kErrorInvalidParameter for the refusal, or the code of a
// console that cannot be written).
std::optional<ReturnCode> AnswerHelpOrVersion(int argc, char** argv);
// Reads -D and -L from a command line of one or two arguments.
void ParseOptions(int argc, char** argv);

// area_table.cpp
void LoadAreaTable();

// outputs.cpp: learns the identities of area.dat, maxfiles.idx, maxfiles.old, request.idx and
// every files.dat that the area table names: one query each, before the first output is opened.
void ProtectBaseFiles();

// run_log.cpp: lines logged before OpenRunLog wait until WriteHeldLogLines writes them.
void OpenRunLog();
void WriteHeldLogLines();

// rebuild.cpp
void RebuildIndex();

// Here the run driver creates request.idx with its RequestIndexWriter (request_index.h), which
// it closes after the scan.

// report_writer.cpp: the writer's thread, which lists the pairs the scan hands over.
void StartReportWriter();

// scan.cpp: walks the EntryTable, writes request.idx through `request`, hands duplicate pairs
// to the report writer.
void ScanDuplicates(RequestIndexWriter* request);

// report_writer.cpp: the last hand-off; the writer ends, and a failure it met is logged.
void StopReportWriter();

// totals.cpp: the figures, to the log and the console; `elapsed`: the run's seconds so far.
void ReportTotals(uint32_t elapsed);

// run_log.cpp
void CloseRunLog();

// totals.cpp: after a run that failed (exit code 2) or logged "!" lines, one line on standard
// error, where a journal or a cron mail shows it: the first failure when the run failed, how
// many "!" lines, and the log's path ("zub: 3 problems, see zub.log"). Standard output keeps
// the totals alone.
void ReportProblems();
