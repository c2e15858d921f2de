// The run log (run_log.cpp): opened and closed by the run, written by every phase.
#pragma once

#include <cstdint>

#include "common/os/codes.h"

// The marks of a log line: an error ("!") or an information ("#").
inline constexpr int32_t kLogError = 1;
inline constexpr int32_t kLogInfo = 0;

// Opens the log (-L's path, else kFallbackLog) for appending; a run without a log goes on, failed.
// Lines logged before wait until WriteHeldLogLines writes them.
void OpenRunLog();
void WriteHeldLogLines();
// Closes the log; a close that fails fails the run.
void CloseRunLog();

// Appends "<mark> <date> <time> <text>" to the log: mark "!" when `error` is not 0, else "#";
// at most 1000 characters of `text`. Before the log is opened the line waits for it; a line
// that cannot be written fails the run.
void WriteLogLine(const char* text, int32_t error);
// WriteLogLine of a line whose cause standard error tells in words behind it, `why`.
void WriteLogLineWhy(const char* text, int32_t error, const char* why);
// WriteLogLine of the formatted text.
void WriteLogFormat(int32_t error, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Marks the run as failed on one of zub's own files, counts the file among the run's problems
// and logs "Error File   : <path> RC = <rc>"; standard error adds the cause that `rc` carries.
void FailOwnFile(const char* path, ReturnCode rc);
