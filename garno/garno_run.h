// The state of one garno run and its phases: open the input and the new file beside it, copy
// the records while making them limit-free, put the new file in the input's place, then carry
// over what the board wrote into the old file meanwhile. Each phase prints its own error line;
// its result is the exit code (0 to go on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/files_dat.h"
#include "common/os.h"

// The size of the blocks in which the input is read. Large enough that the system calls cost
// nothing next to the records, small enough to stay in the cache. Holds at least one record of
// the longest length (255 bytes).
inline constexpr size_t kGarnoBlockSize = 256 * 1024;

struct GarnoRun {
  std::string inputPath;     // the argument as typed
  std::string newPath;       // the argument with the extension "new"
  HFile input;               // read-only, writing by others denied; open until the run ends, so
                             // that the old file can be read again after the rename
  HFile output;              // the new file, write-only; open until the run ends
  FileStatus inputStatus;    // the input's size, permission bits and times, asked once
  FilesDatLayout layout;     // the stride of the pass, from record 0
  uint64_t inputDigest = 0;  // the digest of the input's bytes as the pass read them
  // The records whose flags word the pass turned from 0x0041 into 0x0071.
  uint64_t changedRecords = 0;
  // Whether the file system's clock had moved past the input's last change (its times in
  // inputStatus) before the pass read its first byte, as the new file's time of change from its
  // open shows (the same clock, and a time that only the system sets). Every write into the
  // input from then on moves its times, so an unchanged status means unchanged bytes. Where the
  // clock is coarse and the board wrote within its last tick, only the bytes can tell.
  bool clockMovedOn = false;
};

// Opens the input (it must exist), then the new file (created, or emptied when present). An
// input with other names (hard links) or without its owner's write bit counts as an input that
// did not open, with kErrorAccessDenied. When either fails: the two-line open message, nothing
// left open, the new file as it was before the run, and the read-open's code, else the
// write-open's.
ReturnCode OpenFiles(GarnoRun* run);

// Makes one record limit-free where its flags word is exactly 0x0041 and prints its line.
void LimitFreeRecord(uint8_t* record);

// Copies the input to the new file in large blocks, record by record with the stride of record
// 0, turning flags 0x0041 into 0x0071 and printing one line per record; the bytes after the last
// whole record go along unchanged. Keeps the digest of every byte read. Refuses an input without
// a usable record length.
ReturnCode LimitFreePass(GarnoRun* run);

// The input as it is now, read again from its start through the handle the pass read it with.
struct InputAgain {
  uint64_t size = 0;       // the bytes it holds
  bool sameStart = false;  // its first inputStatus.cbFile bytes are those the pass read
  std::string beyond;      // with `keepBeyond`: its bytes after the pass's last whole record
};

// Reads the input again, in one sequential read from its start to its end.
ReturnCode ReadInputAgain(GarnoRun* run, bool keepBeyond, InputAgain* again);

// Makes the new file durable with the input's permission bits and renames it over the input in
// one step, while the input is still the file the pass read, byte for byte (read again unless
// its status tells, see clockMovedOn). Both files stay open.
ReturnCode ReplaceInput(GarnoRun* run);

// After the replace: looks at the old file once more through the input's handle (its status,
// and its bytes unless the status tells). Whole records appended to it since the pass read it go
// into the new file too; any other change keeps its bytes in a file of their own. Closes both
// files.
ReturnCode CarryOver(GarnoRun* run);

// After a failure before the replace: closes what is open and removes the new file, so that
// only the untouched input remains.
void AbandonNewFile(GarnoRun* run);

// A whole garno run on the command line `argv`: answers --help and --version, prints the usage
// line without an argument, else runs the phases on the first argument. Returns the exit code:
// 0, or the return code of the call that failed (an open: see OpenFiles).
int RunGarno(int argc, char** argv);
