// The end of a run: its figures and its problems (totals.cpp).
#pragma once

#include <cstdint>

// The figures, to the log and the console; `elapsed`: the run's seconds so far.
void ReportTotals(uint32_t elapsed);

// After a run that failed (exit code 2) or found problems, one line on standard error, where a
// journal or a cron mail shows it: the first failure when the run failed, how many problems (the
// faulty entries, the entries whose record could not be read, the files that failed, each once)
// and the log's path ("zub: 3 problems, see zub.log"). Standard output keeps the totals alone.
void ReportProblems();
