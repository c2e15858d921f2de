// garno's files: the input opened and held, the new file made beside it, the new file put in the
// input's place through the one replace protocol (common/replace.h), what the board wrote into
// the old file meanwhile carried over or kept, and the new file removed after a failure. The
// input is never written: it keeps its old bytes until the rename replaces it in one step.
#include <string>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/names.h"
#include "common/os/places.h"
#include "common/support/console.h"
#include "common/support/format.h"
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
  FileStatus there;
  HPlace named = first;  // asked on a copy: the names tried are as written
  if (DosQueryStatusAt(&named, &there, OpenLinks::kRefuse) == kNoError &&
      there.identity == run->inputStatus.identity)
    return kErrorSharingViolation;
  const std::string name = first.name();
  constexpr unsigned kMaxNames = 1000;
  ReturnCode rc = Replacement::CreateFirstFree(
      first, kMaxNames, [&](unsigned n) { return name + FreeNameSuffix(n); },
      [run](const HPlace&, const FileStatus& status) {
        return status.identity != run->inputStatus.identity && Unfinished(status);
      },
      nullptr, &run->output);
  if (rc == kErrorFileExists) {
    // The cause is the names, each kept there: no access is lacking.
    const std::string path = EscapeControls(run->newPath);
    run->why = Format("%s and %s.1 to %s.%u are all taken", path.c_str(), path.c_str(),
                      path.c_str(), kMaxNames - 1);
    return kErrorAccessDenied;
  }
  if (rc != kNoError) return rc;
  run->newPath += FreeNameSuffix(run->output.taken);
  run->outputMade = true;  // removed again when the run fails
  return kNoError;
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
  // A writer that holds the input open is waited for, and the console says so.
  auto waiting = [run] {
    ConsolePrintf("Warte auf %s, zum Schreiben offen, hoechstens %u Sekunden\n",
                  EscapeControls(run->inputPath).c_str(), kLeaseWaitSeconds);
    ConsoleFlush();
  };
  ReturnCode readRc =
      run->input.Open(run->inputPath.c_str(), OpenMode::kReadExisting, run->lease, waiting);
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

namespace {

// The message of a commit that stopped at `failed` with `rc`.
void TellCommitFailure(GarnoRun* run, Replacement::Step failed, ReturnCode rc) {
  const std::string shownInput = EscapeControls(run->inputPath),
                    shownNew = EscapeControls(run->newPath);
  const char* input = shownInput.c_str();
  const char* output = shownNew.c_str();
  using Step = Replacement::Step;
  if (failed == Step::kSync) ConsolePrintf("Error File %s sichern RC = %u\n", output, unsigned{rc});
  if (failed == Step::kBits)
    ConsolePrintf("Error File %s Rechte setzen RC = %u\n", output, unsigned{rc});
  if (failed == Step::kClose) {
    run->why = "the new file could not be closed";
    ConsolePrintf("Error File %s schliessen RC = %u\n", output, unsigned{rc});
  }
  if (failed == Step::kCheck) ConsolePrintf("Error File %s lesen RC = %u\n", input, unsigned{rc});
  if (failed == Step::kChanged) {
    run->why = "the board changed it during the run";
    ConsolePrintf("Error File %s geaendert, nicht ersetzt RC = %u\n", input, unsigned{rc});
  }
  if (failed == Step::kRename)
    ConsolePrintf("Error File %s umbenennen nach %s RC = %u\n", output, input, unsigned{rc});
}

}  // namespace

ReturnCode ReplaceInput(GarnoRun* run) {
  // A run whose record lines did not all reach the console changes nothing, so that a zero exit
  // code always means a replaced input and a complete report.
  auto flush = [] {
    ReturnCode rc = ConsoleFlush();
    if (rc != kNoError) ConsolePrintf("Error Konsole schreiben RC = %u\n", unsigned{rc});
    return rc;
  };
  // The board does not take the share locks: the input is replaced only while it still holds
  // the bytes the pass read (under a lease that held, nobody can have written it). A lease that a
  // writer broke is no failure to tell: the pass is made again.
  Replacement::Step failed = Replacement::Step::kNone;
  const ReturnCode rc = run->input.Commit(&run->output, run->inputDigest, flush, &failed);
  if (rc == kNoError) run->outputMade = false;  // it is the input now
  run->broken = failed == Replacement::Step::kBroken;
  if (rc != kNoError) TellCommitFailure(run, failed, rc);
  return rc;
}

ReturnCode CarryOver(GarnoRun* run) {
  const std::string shownInput = EscapeControls(run->inputPath);
  const std::string late = ReplaceExtension(run->inputPath, "late").value_or(run->newPath);
  auto waiting = [&shownInput] {
    ConsolePrintf("Warte auf %s, zum Schreiben offen, hoechstens %u Sekunden\n", shownInput.c_str(),
                  kLeaseWaitSeconds);
    ConsoleFlush();
  };
  const Replacement::Settled settled =
      run->input.Settle(run->output, run->inputStatus.cbFile, run->inputDigest,
                        run->layout.recordLength, UINT64_MAX, late, LimitFreeRecord, waiting);
  ReturnCode rc = kNoError;
  using Settled = Replacement::Settled;
  if (settled.outcome == Settled::kLookFailed) {
    rc = settled.rc;
    run->why = "the last look at the old file failed";
    ConsolePrintf("Error File %s nach dem Ersetzen lesen RC = %u\n", shownInput.c_str(),
                  unsigned{rc});
  }
  if (settled.outcome == Settled::kCarried || settled.outcome == Settled::kCarriedBoth)
    ConsolePrintf("Nachgetragen %u Saetze in %s\n", static_cast<unsigned>(settled.records),
                  shownInput.c_str());
  if (settled.outcome == Settled::kCarriedBoth) {
    rc = kErrorSharingViolation;
    run->why = "the board wrote the new file too; both writes are kept";
    ConsolePrintf("Error File %s nach dem Ersetzen auch neu beschrieben, beides behalten RC = %u\n",
                  shownInput.c_str(), unsigned{rc});
  }
  if (settled.carryRc != kNoError)
    ConsolePrintf("Error File %s nach dem Ersetzen schreiben RC = %u\n", shownInput.c_str(),
                  unsigned{settled.carryRc});
  if (settled.outcome == Settled::kKeepFailed) {
    rc = settled.rc;
    run->why = "the board changed the old file meanwhile, and its bytes could not be kept";
    ConsolePrintf(
        "Error File %s nach dem Ersetzen geaendert, alter Stand nicht gesichert RC = %u\n",
        shownInput.c_str(), unsigned{rc});
  }
  if (settled.outcome == Settled::kKept) {
    rc = kErrorSharingViolation;
    const std::string keptIn = EscapeControls(settled.keptIn);
    run->why = "the board changed the old file meanwhile: its bytes are kept in " + keptIn;
    ConsolePrintf("Error File %s nach dem Ersetzen geaendert, alter Stand in %s RC = %u\n",
                  shownInput.c_str(), keptIn.c_str(), unsigned{rc});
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
  run->output.file = HFile{};
  if (!run->outputMade) return;
  run->outputMade = false;
  if (ReturnCode rc = DosDeleteOwnAt(run->output.at)) {
    ConsolePrintf("Error File %s loeschen RC = %u\n", EscapeControls(run->newPath).c_str(),
                  unsigned{rc});
  }
}
