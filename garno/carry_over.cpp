// After the replace: the board does not take the share locks, and what it wrote into the old
// file after the check, through a handle it holds open or through the name that led to the old
// file until the rename, would be lost with it. So the old file, still open as the input, is
// read once more: whole records appended to it go into the new file too, converted and reported
// as in the pass; any other change cannot be merged, and the old file's bytes are kept in a file
// of their own. A write into the old file after this last look is not seen.
#include <string>
#include <vector>

#include "common/console.h"
#include "common/format.h"
#include "common/os.h"
#include "common/records.h"
#include "garno/garno_run.h"

namespace {

// Where the pass's last whole record ends. Records appended to the old file start there (the
// bytes after it, which the pass copied along, are the start of the first of them) and take the
// same place in the new file, so that each keeps its number.
uint64_t WholeEnd(const GarnoRun& run) {
  return run.layout.WholeEnd(run.inputStatus.cbFile);
}

// Writes `records`, the whole records appended to the old file, into the new file from WholeEnd
// on, each converted and reported, and syncs them. Sets `merged` to false and writes nothing when
// the new file is no longer as the pass left it: the board wrote into it through its name after
// the rename, and its records took the places of those in the old file.
ReturnCode CarryRecords(GarnoRun* run, std::string* records, const std::string& shownInput,
                        bool* merged) {
  FileStatus now;
  if (ReturnCode rc = DosQueryFileInfo(&run->output, &now)) return rc;
  *merged = now.cbFile == run->inputStatus.cbFile;
  if (!*merged) return kNoError;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(records->data());
  for (size_t at = 0; at < records->size(); at += run->layout.recordLength)
    LimitFreeRecord(bytes + at);
  ReturnCode rc = DosSetFilePtr(&run->output, WholeEnd(*run));
  if (rc == kNoError) rc = DosWrite(&run->output, bytes, records->size());
  // Synced before they are reported: once the board's records are told carried over, they last
  // a power cut in the new file, the only one that still has a name.
  if (rc == kNoError) rc = DosResetBuffer(&run->output);
  if (rc != kNoError) return rc;
  ConsolePrintf("Nachgetragen %u Saetze in %s\n",
                static_cast<unsigned>(records->size() / run->layout.recordLength),
                shownInput.c_str());
  return kNoError;
}

// Copies every byte the old file holds now to `copy`.
ReturnCode CopyOldFile(GarnoRun* run, HFile* copy) {
  if (ReturnCode rc = DosSetFilePtr(&run->input, 0)) return rc;
  std::vector<uint8_t> block(kGarnoBlockSize);
  for (;;) {
    size_t got = 0;
    if (ReturnCode rc = DosRead(&run->input, block.data(), block.size(), &got)) return rc;
    if (ReturnCode rc = DosWrite(copy, block.data(), got)) return rc;
    if (got < block.size()) return kNoError;
  }
}

// Keeps the old file's bytes, so that the sysop loses nothing the board wrote, in the file named
// like the input with the extension "late"; `keptIn` receives the path that holds them. They are
// written under the new file's name, free again since the rename and opened as the new file was
// (never through a link or a file with other names), synced, and renamed in one step to the
// late name, which that rename makes durable as the replace's did. Where the late name cannot
// take them (it names the replaced input itself, or the rename fails) they stay under the new
// file's name.
ReturnCode KeepOldFile(GarnoRun* run, std::string* keptIn) {
  const char* scratch = run->newPath.c_str();
  HFile copy;
  ReturnCode rc = DosOpen(scratch, OpenMode::kCreateReplace, &copy, nullptr, OpenLinks::kRefuse);
  if (rc != kNoError) return rc;
  rc = CopyOldFile(run, &copy);
  if (rc == kNoError) rc = DosResetBuffer(&copy);
  if (rc == kNoError) rc = DosSetFileInfo(&copy, run->inputStatus);
  const ReturnCode closed = DosClose(&copy);
  if (rc == kNoError) rc = closed;
  if (rc != kNoError) {
    DosDelete(scratch);
    return rc;
  }
  *keptIn = run->newPath;
  const std::string late = ReplaceExtension(run->inputPath, "late").value_or(run->newPath);
  FileIdentity lateFile, replaced;
  const bool namesInput = DosQueryPathIdentity(late.c_str(), &lateFile) == kNoError &&
                          DosQueryFileIdentity(&run->output, &replaced) == kNoError &&
                          lateFile == replaced;
  if (!namesInput && DosMove(scratch, late.c_str()) == kNoError) *keptIn = late;
  return kNoError;
}

}  // namespace

ReturnCode CarryOver(GarnoRun* run) {
  const std::string shownInput = EscapeControls(run->inputPath);
  // The rename moved the old file's time of status change (it lost its name), but not its time
  // of modification, which every write sets: with the clock past the input's last change (see
  // GarnoRun::clockMovedOn), the same size and time of modification mean the same bytes.
  FileStatus now;
  ReturnCode rc = DosQueryFileInfo(&run->input, &now);
  const bool untouched = rc == kNoError && run->clockMovedOn &&
                         now.cbFile == run->inputStatus.cbFile &&
                         now.modified == run->inputStatus.modified;
  InputAgain old;
  if (rc == kNoError && !untouched) rc = ReadInputAgain(run, true, &old);
  if (rc != kNoError) {
    ConsolePrintf("Error File %s nach dem Ersetzen lesen RC = %u\n", shownInput.c_str(),
                  unsigned{rc});
  } else if (!untouched && (!old.sameStart || old.size != run->inputStatus.cbFile)) {
    // Only whole records appended can be merged: not bytes changed within what the pass read,
    // nor a file cut short, nor a piece of a record.
    bool merged = old.sameStart && old.beyond.size() % run->layout.recordLength == 0;
    if (merged) {
      if (ReturnCode carried = CarryRecords(run, &old.beyond, shownInput, &merged)) {
        ConsolePrintf("Error File %s nach dem Ersetzen schreiben RC = %u\n", shownInput.c_str(),
                      unsigned{carried});
        merged = false;
      }
    }
    if (!merged) {
      std::string keptIn;
      if (ReturnCode kept = KeepOldFile(run, &keptIn)) {
        ConsolePrintf(
            "Error File %s nach dem Ersetzen geaendert, alter Stand nicht gesichert RC = %u\n",
            shownInput.c_str(), unsigned{kept});
        rc = kept;
      } else {
        rc = kErrorSharingViolation;
        ConsolePrintf("Error File %s nach dem Ersetzen geaendert, alter Stand in %s RC = %u\n",
                      shownInput.c_str(), EscapeControls(keptIn).c_str(), unsigned{rc});
      }
    }
  }
  // The new file was synced; a close that fails can still mean that the file system lost some
  // of what was written.
  if (ReturnCode closed = DosClose(&run->output)) {
    ConsolePrintf("Error File %s nach dem Ersetzen schliessen RC = %u\n", shownInput.c_str(),
                  unsigned{closed});
    if (rc == kNoError) rc = closed;
  }
  DosClose(&run->input);
  if (ReturnCode flushed = ConsoleFlush()) {
    ConsolePrintf("Error Konsole schreiben RC = %u\n", unsigned{flushed});
    if (rc == kNoError) rc = flushed;
  }
  return rc;
}
