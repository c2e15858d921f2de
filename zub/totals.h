// The end of a run: its figures and its problems (totals.cpp).
#pragma once

#include <cstdint>

// The figures, to the log and the console; `elapsed`: the run's seconds so far.
void ReportTotals(uint32_t elapsed);

// After a run that failed (exit code 2) or logged "!" lines, one line on standard error, where
// a journal or a cron mail shows it: the first failure when the run failed, how many "!" lines,
// and the log's path ("zub: 3 problems, see zub.log"). Standard output keeps the totals alone.
void ReportProblems();
