// The hand-off from the scan to the report writer (report_writer.cpp), and what passes in it.
// The writer's thread is started and stopped by phases of the run (zub/phases.h).
#pragma once

#include <string>

#include "common/os.h"
#include "common/records.h"

// A duplicate pair as the scan hands it to the report writer: its two entries as they stand when
// the pair is resolved, the records read for them, and whether the pair begins a group of its
// name (the report then lists the heading and both records, else only the second one).
struct DuplicatePair {
  IndexEntry First;
  IndexEntry Second;
  FileRecord RecordA;
  FileRecord RecordB;
  bool StartsGroup = false;
};

// What the writer met, returned by its work once it has ended: the first failing open, write or
// close, and the report path it concerns.
struct ReportOutcome {
  ReturnCode Result = kNoError;
  std::string FailedPath;
};

// The argument of one hand-off: a pair to list, or none when the scan has ended; the last
// hand-off also says where the writer leaves its outcome before it ends.
struct ReportHandOff {
  const DuplicatePair* Pair = nullptr;
  ReportOutcome* Outcome = nullptr;
};

// The main thread's side of a hand-off: the writer lists `pair` before this returns.
void HandOverPair(const DuplicatePair& pair);
