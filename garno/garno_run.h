// The state of one garno run and its phases: open the input and the new file beside it, copy
// the records while making them limit-free, then put the new file in the input's place. Each
// phase prints its own error line; its result is the exit code (0 to go on).
#pragma once

#include <string>

#include "common/os.h"

struct GarnoRun {
  std::string inputPath;   // the argument as typed
  std::string newPath;     // the argument with the extension "new"
  HFile input;             // read-only, writing by others denied
  HFile output;            // the new file, write-only
  FileStatus inputStatus;  // the input's size and permission bits, asked once
};

// Opens the input (it must exist), then the new file (created, or emptied when present). When
// either fails: the two-line open message, nothing left open, the new file as it was before
// the run, and the read-open's code, else the write-open's.
ReturnCode OpenFiles(GarnoRun* run);

// Copies the input to the new file in large blocks, record by record with the stride of record
// 0, turning flags 0x0041 into 0x0071 and printing one line per record; the bytes after the last
// whole record go along unchanged. Refuses an input without a usable record length.
ReturnCode LimitFreePass(GarnoRun* run);

// Makes the new file durable with the input's permission bits, closes both files and renames
// the new file over the input in one step.
ReturnCode ReplaceInput(GarnoRun* run);

// After a failure from the pass on: closes what is open and removes the new file, so that only
// the untouched input remains.
void AbandonNewFile(GarnoRun* run);

// A whole garno run on the command line `argv`: answers --help and --version, prints the usage
// line without an argument, else runs the phases on the first argument. Returns the exit code:
// 0, or the return code of the call that failed (an open: see OpenFiles).
int RunGarno(int argc, char** argv);
