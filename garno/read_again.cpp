// Reads the input again through the handle the pass read it with: before the rename, to see
// whether it still holds the bytes the pass read (a clock that ticks coarsely can hide a
// rewrite of the same size from its times, not from its bytes); after it, to see what the board
// wrote into the old file meanwhile. One sequential read, its bytes digested as they come.
#include <algorithm>
#include <vector>

#include "common/content_digest.h"
#include "common/os.h"
#include "garno/garno_run.h"

ReturnCode ReadInputAgain(GarnoRun* run, bool keepBeyond, InputAgain* again) {
  *again = InputAgain{};
  const uint64_t read = run->inputStatus.cbFile;
  const uint64_t wholeEnd = run->layout.WholeEnd(read);
  if (ReturnCode rc = DosSetFilePtr(&run->input, 0)) return rc;
  std::vector<uint8_t> block(kGarnoBlockSize);
  ContentDigest digest;
  for (;;) {
    size_t got = 0;
    if (ReturnCode rc = DosRead(&run->input, block.data(), block.size(), &got)) return rc;
    const uint64_t at = again->size;
    if (at < read)
      digest.Add(block.data(), static_cast<size_t>(std::min<uint64_t>(got, read - at)));
    if (keepBeyond && at + got > wholeEnd) {
      const size_t from = at < wholeEnd ? static_cast<size_t>(wholeEnd - at) : 0;
      again->beyond.append(reinterpret_cast<const char*>(block.data()) + from, got - from);
    }
    again->size += got;
    // A read stops short only at the end of the file.
    if (got < block.size()) break;
  }
  again->sameStart = again->size >= read && digest.Value() == run->inputDigest;
  return kNoError;
}
