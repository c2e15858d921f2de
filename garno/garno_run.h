// The state of one garno run and its phases: open the input and the new file beside it, copy
// the records while making them limit-free, put the new file in the input's place, then carry
// over what the board wrote into the old file meanwhile. Each phase prints its own error line;
// its result is the exit code (0 to go on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/content_digest.h"
#include "common/base/files_dat.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/support/replace.h"

// The size of the blocks in which the input is read. Large enough that the system calls cost
// nothing next to the records, small enough to stay in the cache. Holds at least one record of
// the longest length (255 bytes).
inline constexpr size_t kGarnoBlockSize = 256 * 1024;

struct GarnoRun {
  std::string inputPath;  // the argument as typed
  std::string newPath;    // the new file: the argument with the extension "new", or, where a
                          // file of that name is there already (kept, never emptied), the first
                          // free of that name with .1, .2, ... behind it
  bool lease = true;      // the input is to be held under a read lease where one can be had
  bool broken = false;    // a writer broke the lease before the rename: the pass is made again
  Replacement input;      // read-only, writing by others denied; open until the run ends, so
                          // that the old file can be read again after the rename
  Replacement::NewFile output;  // the new file, write-only, open until it is renamed
  bool outputMade = false;      // this run made the new file: it goes again when the run fails
  FileStatus inputStatus;       // the input's size, permission bits and times, asked once
  FilesDatLayout layout;        // the stride of the pass, from record 0
  ContentDigest inputDigest;    // the input's bytes as the pass read them
  // The records whose flags word the pass turned from 0x0041 into 0x0071.
  uint64_t changedRecords = 0;
  // Why the run failed, in a few words, where the code alone does not tell (a refusal).
  std::string why;
};

// Opens the input (it must exist, and may be replaced: no link, one name, its owner's write bit),
// then creates the new file. When either fails: the two-line open message, nothing left open, no
// file left that was not there, and the read-open's code, else the write-open's.
ReturnCode OpenFiles(GarnoRun* run);

// Makes one record limit-free where its flags word is exactly 0x0041 and prints its line.
void LimitFreeRecord(uint8_t* record);

// Copies the input to the new file in large blocks, record by record with the stride of record
// 0, turning flags 0x0041 into 0x0071 and printing one line per record; the bytes after the last
// whole record go along unchanged. Keeps the digest of every byte read. Refuses an input without
// a usable record length.
ReturnCode LimitFreePass(GarnoRun* run);

// Makes the new file durable with the input's permission bits, closes it, and renames it over
// the input in one step, while the input still holds the bytes the pass read. A lease that a
// writer broke before the rename sets `broken` and gives kErrorSharingViolation, with no message:
// the pass is to be made again.
ReturnCode ReplaceInput(GarnoRun* run);

// After the replace: where the lease did not hold through the rename (or none was had), looks at
// the old file once more through the input's handle, once no writer holds it. Whole records
// appended to it since the pass read it are appended to the new file too; any other change keeps
// its bytes in the first free of FILES.late, FILES.late.1, ... Closes the input.
ReturnCode CarryOver(GarnoRun* run);

// After a failure before the replace: closes what is open and removes the new file, so that
// only the untouched input remains.
void AbandonNewFile(GarnoRun* run);

// A whole garno run on the command line `argv`: answers --help and --version, prints the usage
// line without an argument, else runs the phases on the first argument. Returns the exit code:
// 0, or the return code of the call that failed (an open: see OpenFiles).
int RunGarno(int argc, char** argv);
