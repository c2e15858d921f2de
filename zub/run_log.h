// Writing lines to the run log (run_log.cpp), for every phase. The log itself is opened and
// closed by phases of the run (zub/phases.h).
#pragma once

#include <cstdint>

// The marks of a log line: an error ("!") or an information ("#").
inline constexpr int32_t kLogError = 1;
inline constexpr int32_t kLogInfo = 0;

// Appends "<mark> <date> <time> <text>" to the log: mark "!" when `error` is not 0, else "#";
// at most 1000 characters of `text`. Before the log is opened the line waits for it; a line
// that cannot be written fails the run.
void WriteLogLine(const char* text, int32_t error);
// Keeps `text` as the run's first problem when there is none yet, for a failure that no "!"
// line tells (the log itself not opening).
void NoteProblem(const char* text);
// WriteLogLine of the formatted text.
void WriteLogFormat(int32_t error, const char* format, ...) __attribute__((format(printf, 2, 3)));
