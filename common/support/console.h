// Standard output as a text stream: every "\n" the program writes goes out as CR LF. The stream
// is line-buffered on a terminal and fully buffered otherwise; what is still buffered goes out
// at ConsoleFlush and when the program ends. Standard error takes the one line of a failed run,
// and, only where it is a terminal, a progress line for the person watching a long run.
#pragma once

#include <string_view>

#include "common/os/codes.h"

// Makes sure that descriptors 0, 1 and 2 are open before the program opens any file, so that no
// file of the program gets one of them (see DosOpenStandardStreams). Called first thing. A
// standard output that was closed stays a console that cannot be written: every ConsoleFlush
// then fails with kErrorInvalidHandle, and a run whose report went nowhere does not pass for a
// complete one.
void ConsoleOpenStandardStreams();

// Writes `text` to the console stream.
void ConsoleWrite(std::string_view text);

// Writes `text`, which holds no line end, and a line end (CR LF) to the console stream: for a
// caller that writes many lines and has each one ready.
void ConsoleWriteLine(std::string_view text);

// Formats and writes to the console stream.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes `text` to standard error at once, as it is (a line end stays LF): for the one line a
// failed run leaves where a journal or a cron mail shows it. A failure to write it is ignored,
// there being nowhere left to tell of it.
void ConsoleError(std::string_view text);

// Writes out what is buffered. Returns 0, or the code of the first write that failed since the
// last flush.
ReturnCode ConsoleFlush();

// The progress line: one line on standard error that each new text overwrites ("\r", the text,
// and an erase to the end of the line) and that ConsoleEndProgress erases. Shown only where
// standard error is a terminal (asked once); in a pipe, a file or the journal nothing is written.
// Whether a new text is due: on a terminal, the first time, then once 0.1 s have passed since
// the last one was shown (one reading of the monotonic clock, which costs no system call on
// Linux); a caller in a loop asks every few thousand steps and formats its text only when due.
bool ConsoleProgressDue();
void ConsoleProgress(std::string_view text);
// Erases the progress line, when one is shown; ConsoleError does so before its line.
void ConsoleEndProgress();
