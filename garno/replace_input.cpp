// garno's files: the input opened and held, the new file made beside it, the new file put in the
// input's place through the one replace protocol (common/replace.h), what the board wrote into
// the old file meanwhile carried over or kept, and the new file removed after a failure. The
// input is never written: it keeps its old bytes until the rename replaces it in one step.
#include <string>

#include "common/support/console.h"
#include "common/support/format.h"
#include "common/os/os.h"
#include "common/base/records.h"
#include "garno/garno_run.h"

namespace {

// The words for a refusal of the input, for the line on standard error.
const char* RefusalWords(Refusal refusal) {
  switch (refusal) {
    case Refusal::kLink:
      return "it is a symbolic link";
    case Refusal::kOtherNames:
      return "it has other names (hard links)";
    case Refusal::kReadOnly:
      return "its owner made it read-only";
    default:
      return "";
  }
}

// Whether `status` is that of a new file that a run killed before its rename left: it has no
// permission bits until it is complete (a file kept for the sysop has the input's).
bool Unfinished(const FileStatus& status) {
  return !status.symbolicLink && status.links == 1 && status.permissions == 0;
}

// Creates the new file, with no permission bits until it is complete: at newPath, or, where
// anything else has that name (a file kept there, which is never emptied), at the first free of
// newPath.1, newPath.2, ... An unfinished new file of a killed run is removed and its name
// taken. An argument whose new path names the input itself is refused as an open of a file held
// open: kErrorSharingViolation.
ReturnCode CreateNewFile(GarnoRun* run) {
  // The new path's directory is walked once; each name tried is one in it.
  HPlace first;
  if (ReturnCode rc = DosResolve(run->newPath.c_str(), &first)) return rc;
  const std::string path = run->newPath;
  constexpr unsigned kMaxNames = 1000;
  for (unsigned n = 0; n < kMaxNames; ++n) {
    std::string suffix;
    if (n > 0) suffix.append(1, '.').append(std::to_string(n));
    run->newPath = path + suffix;
    run->outputAt = first.Sibling(first.name() + suffix);
    // The exclusive create decides; only a name that is taken is looked at.
    auto create = [run] {
      return DosOpenAt(&run->outputAt, OpenMode::kCreateNew, &run->output, nullptr,
                       OpenLinks::kRefuse);
    };
    ReturnCode rc = create();
    FileStatus there;
    if (rc == kErrorFileExists &&
        DosQueryStatusAt(&run->outputAt, &there, OpenLinks::kRefuse) == kNoError) {
      if (there.identity == run->inputStatus.identity) return kErrorSharingViolation;
      if (Unfinished(there) && DosDeleteOwnAt(run->outputAt) == kNoError) rc = create();
    }
    if (rc == kErrorFileExists) continue;  // kept there, or taken meanwhile: the next name
    if (rc != kNoError) return rc;
    run->outputMade = true;  // removed again when the run fails
    // It has no permission bits (kCreateNew) until ReplaceInput gives it the input's.
    return DosQueryFileIdentity(&run->output, &run->outputIdentity);
  }
  // The cause is the names, each kept there: no access is lacking.
  run->why = Format("%s and %s.1 to %s.%u are all taken", EscapeControls(path).c_str(),
                    EscapeControls(path).c_str(), EscapeControls(path).c_str(), kMaxNames - 1);
  return kErrorAccessDenied;
}

// Tells, when the input did not open, what the write-open would have said of the new path,
// without emptying or keeping anything there.
ReturnCode ProbeNewFile(GarnoRun* run) {
  HFile probe;
  OpenAction action = OpenAction::kExisted;
  HPlace at;
  ReturnCode rc = DosResolve(run->newPath.c_str(), &at);
  if (rc == kNoError)
    rc = DosOpenAt(&at, OpenMode::kAppendOrCreate, &probe, &action, OpenLinks::kRefuse);
  probe = HFile{};
  if (rc == kNoError && action == OpenAction::kCreated) DosDeleteOwnAt(at);
  return rc;
}

}  // namespace

ReturnCode OpenFiles(GarnoRun* run) {
  ReturnCode readRc = run->input.Open(run->inputPath.c_str(), OpenMode::kReadExisting);
  // An input that is a link is told as such, and nothing changes.
  if (run->input.refusal() == Refusal::kLink) {
    run->why = RefusalWords(Refusal::kLink);
    ConsolePrintf("Error File %s ist ein Link, nicht ersetzt RC = %u\n",
                  EscapeControls(run->inputPath).c_str(), unsigned{kErrorAccessDenied});
    return kErrorAccessDenied;
  }
  // An input with other names or without its owner's write bit is answered like an input that
  // did not open.
  run->why = RefusalWords(run->input.refusal());
  run->inputStatus = run->input.status();
  ReturnCode writeRc = readRc == kNoError ? CreateNewFile(run) : ProbeNewFile(run);
  if (readRc == kNoError && writeRc == kNoError) return kNoError;
  AbandonNewFile(run);
  ConsolePrintf("Error File %s open to read RC = %u\nError File %s open to write RC = %u\n",
                EscapeControls(run->inputPath).c_str(), unsigned{readRc},
                EscapeControls(run->newPath).c_str(), unsigned{writeRc});
  return readRc != kNoError ? readRc : writeRc;
}

ReturnCode ReplaceInput(GarnoRun* run) {
  const std::string shownInput = EscapeControls(run->inputPath),
                    shownNew = EscapeControls(run->newPath);
  // The data must be on the disk before the rename makes it the input: otherwise a crash could
  // leave the input's name on a file whose bytes never arrived.
  if (ReturnCode rc = DosResetBuffer(&run->output)) {
    ConsolePrintf("Error File %s sichern RC = %u\n", shownNew.c_str(), unsigned{rc});
    return rc;
  }
  // The new file takes the input's permission bits, and its owner and group in a run as root.
  if (ReturnCode rc = DosSetFileInfo(&run->output, run->inputStatus)) {
    ConsolePrintf("Error File %s Rechte setzen RC = %u\n", shownNew.c_str(), unsigned{rc});
    return rc;
  }
  // A close that fails may mean that written bytes did not reach the file: it is not renamed.
  if (ReturnCode rc = DosClose(&run->output)) {
    run->why = "the new file could not be closed";
    ConsolePrintf("Error File %s schliessen RC = %u\n", shownNew.c_str(), unsigned{rc});
    return rc;
  }
  // A run whose record lines did not all reach the console changes nothing, so that a zero exit
  // code always means a replaced input and a complete report.
  if (ReturnCode rc = ConsoleFlush()) {
    ConsolePrintf("Error Konsole schreiben RC = %u\n", unsigned{rc});
    return rc;
  }
  // The board does not take the share locks, and may have written the input meanwhile: it is
  // replaced only while it still holds the bytes the pass read.
  bool changed = false;
  if (ReturnCode rc = run->input.StillAsRead(run->inputDigest, &changed)) {
    ConsolePrintf("Error File %s lesen RC = %u\n", shownInput.c_str(), unsigned{rc});
    return rc;
  }
  if (changed) {
    run->why = "the board changed it during the run";
    ConsolePrintf("Error File %s geaendert, nicht ersetzt RC = %u\n", shownInput.c_str(),
                  unsigned{kErrorSharingViolation});
    return kErrorSharingViolation;
  }
  if (ReturnCode rc = run->input.Rename(run->outputAt)) {
    ConsolePrintf("Error File %s umbenennen nach %s RC = %u\n", shownNew.c_str(),
                  shownInput.c_str(), unsigned{rc});
    return rc;
  }
  run->outputMade = false;  // it is the input now
  return kNoError;
}

namespace {

// Appends the whole records that the board appended to the old file to the new one, converted
// and reported as in the pass. `records` starts at the pass's last whole record, whose first
// bytes (a piece the pass copied along) the new file holds already, as read. Sets `*newChanged`
// when the board wrote the new file too.
ReturnCode CarryRecords(GarnoRun* run, std::string* records, const std::string& shownInput,
                        bool* newChanged) {
  const size_t piece =
      static_cast<size_t>(run->inputStatus.cbFile - run->layout.WholeEnd(run->inputStatus.cbFile));
  const std::string before = records->substr(0, piece);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(records->data());
  for (size_t at = 0; at < records->size(); at += run->layout.recordLength)
    LimitFreeRecord(bytes + at);
  // The piece is rewritten only where the conversion changed it.
  const bool pieceChanged = records->compare(0, piece, before) != 0;
  const std::span<const uint8_t> pieceBytes(bytes, pieceChanged ? piece : 0);
  const std::span<const uint8_t> added(bytes + piece, records->size() - piece);
  if (ReturnCode rc = run->input.CarryOver(run->outputIdentity, run->inputStatus.cbFile, pieceBytes,
                                           added, newChanged))
    return rc;
  ConsolePrintf("Nachgetragen %u Saetze in %s\n",
                static_cast<unsigned>(records->size() / run->layout.recordLength),
                shownInput.c_str());
  return kNoError;
}

// Keeps the old file's bytes in the first free of FILES.late, FILES.late.1, ..., written under
// the new file's name, free again since the rename; `keptIn` receives the path.
ReturnCode KeepOldFile(GarnoRun* run, std::string* keptIn) {
  HFile copy;
  HPlace copyAt = run->outputAt;
  ReturnCode rc = DosOpenAt(&copyAt, OpenMode::kCreateNew, &copy, nullptr, OpenLinks::kRefuse);
  const std::string late = ReplaceExtension(run->inputPath, "late").value_or(run->newPath);
  if (rc == kNoError) rc = run->input.KeepOld(&copy, copyAt, late, keptIn);
  return rc;
}

}  // namespace

ReturnCode CarryOver(GarnoRun* run) {
  const std::string shownInput = EscapeControls(run->inputPath);
  Replacement::Look look;
  ReturnCode rc = run->input.LookAgain(run->inputDigest, &look);
  if (rc != kNoError) {
    run->why = "the last look at the old file failed";
    ConsolePrintf("Error File %s nach dem Ersetzen lesen RC = %u\n", shownInput.c_str(),
                  unsigned{rc});
  } else if (look.changed) {
    // Only whole records appended can be merged: not bytes changed within what the pass read,
    // nor a file cut short, nor a piece of a record.
    const uint64_t wholeEnd = run->layout.WholeEnd(run->inputStatus.cbFile);
    std::string records;
    bool merged = look.sameStart && look.size > run->inputStatus.cbFile &&
                  run->input.ReadOld(wholeEnd, &records) == kNoError && !records.empty() &&
                  records.size() % run->layout.recordLength == 0;
    bool newChanged = false;
    if (merged) {
      if (ReturnCode carried = CarryRecords(run, &records, shownInput, &newChanged)) {
        ConsolePrintf("Error File %s nach dem Ersetzen schreiben RC = %u\n", shownInput.c_str(),
                      unsigned{carried});
        merged = false;
      }
    }
    if (merged && newChanged) {
      rc = kErrorSharingViolation;
      run->why = "the board wrote the new file too; both writes are kept";
      ConsolePrintf(
          "Error File %s nach dem Ersetzen auch neu beschrieben, beides behalten RC = %u\n",
          shownInput.c_str(), unsigned{rc});
    }
    if (!merged) {
      std::string keptIn;
      if (ReturnCode kept = KeepOldFile(run, &keptIn)) {
        run->why = "the board changed the old file meanwhile, and its bytes could not be kept";
        ConsolePrintf(
            "Error File %s nach dem Ersetzen geaendert, alter Stand nicht gesichert RC = %u\n",
            shownInput.c_str(), unsigned{kept});
        rc = kept;
      } else {
        rc = kErrorSharingViolation;
        run->why = "the board changed the old file meanwhile: its bytes are kept in " +
                   EscapeControls(keptIn);
        ConsolePrintf("Error File %s nach dem Ersetzen geaendert, alter Stand in %s RC = %u\n",
                      shownInput.c_str(), EscapeControls(keptIn).c_str(), unsigned{rc});
      }
    }
  }
  *run->input.file() = HFile{};
  if (ReturnCode flushed = ConsoleFlush()) {
    ConsolePrintf("Error Konsole schreiben RC = %u\n", unsigned{flushed});
    if (rc == kNoError) rc = flushed;
  }
  return rc;
}

void AbandonNewFile(GarnoRun* run) {
  *run->input.file() = HFile{};
  run->output = HFile{};
  if (!run->outputMade) return;
  run->outputMade = false;
  if (ReturnCode rc = DosDeleteOwnAt(run->outputAt)) {
    ConsolePrintf("Error File %s loeschen RC = %u\n", EscapeControls(run->newPath).c_str(),
                  unsigned{rc});
  }
}
