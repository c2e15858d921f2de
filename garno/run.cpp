// The run of garno: the command line, then the phases (open, pass, replace, carry over) in their
// order.
#include <optional>
#include <string>

#include "common/base/records.h"
#include "common/os/codes.h"
#include "common/os/identity.h"
#include "common/os/signals.h"
#include "common/support/about.h"
#include "common/support/console.h"
#include "common/support/format.h"
#include "garno/garno_run.h"

namespace {

constexpr int kExitUnknownOption = 2;
constexpr int kExitNoOwnerIdentity = 2;  // root could not become the owner of the file's directory

constexpr const char kUsage[] =
    "Usage: garno FILES.DAT\n"
    "Makes every record of one area's files.dat whose flags word is 0x0041 limit-free\n"
    "(0x0071), prints one line per record, and puts the rewritten copy, written beside\n"
    "it with the extension new, in the file's place.\n"
    "\n"
    "  -h, -?, --help  print this text; --version: print the version\n"
    "\n"
    "Any other first argument is the path; further arguments are ignored, but an\n"
    "unknown --option is refused before anything is touched. The path may\n"
    "be written as on the original platform (F:\\FILES\\FILES.DAT): see zub(1), FILES.\n"
    "Exit codes: 0 done, or no argument; else the code of the failing step (2 missing,\n"
    "3 no such directory, 5 no access, a directory, a second name or read-only,\n"
    "15 a drive not in the drive map, 32 in use or changed, 87 no '.' in the path,\n"
    "95 stopped by a signal),\n"
    "the input then unchanged; unless a line says \"nach dem Ersetzen\": the input\n"
    "was replaced, and 32 means that the board changed the old file afterwards\n"
    "(its bytes kept in FILES.late). 2 also for an unknown --option.\n"
    "See garno(1).\n";

constexpr const char kHint[] = "Usage: garno FILES.DAT; garno --help tells more.\n";

// The phases on `run`, whose inputPath is set. `replaced` tells whether the input was replaced,
// which a failure after the rename does not undo. An input in which the pass changed no record
// is not replaced: its new file goes, and the input keeps its inode and times, so that a board
// that holds it open loses none of its writes. A writer that broke the input's lease before the
// rename is let in, and the pass is made again on what it left, at most kLeasePasses times under
// a lease, then once without. With `unreached`, the code of a first look at the input's directory
// that failed, nothing is opened: the run tells what its opens would have met then.
ReturnCode RunPass(GarnoRun* run, bool* replaced, ReturnCode unreached) {
  std::optional<std::string> newPath = ReplaceExtension(run->inputPath, "new");
  if (!newPath) {
    ConsolePrintf("Error File %s ohne Punkt, keine neue Datei RC = %u\n",
                  EscapeControls(run->inputPath).c_str(), unsigned{kErrorInvalidParameter});
    return kErrorInvalidParameter;
  }
  if (unreached != kNoError) {
    ConsolePrintf("Error File %s open to read RC = %u\nError File %s open to write RC = %u\n",
                  EscapeControls(run->inputPath).c_str(), unsigned{unreached},
                  EscapeControls(*newPath).c_str(), unsigned{unreached});
    return unreached;
  }
  for (unsigned pass = 0;; ++pass) {
    GarnoRun fresh;
    fresh.inputPath = run->inputPath;
    fresh.newPath = *newPath;
    fresh.lease = pass < kLeasePasses;
    *run = std::move(fresh);
    if (ReturnCode rc = OpenFiles(run)) return rc;
    ReturnCode rc = LimitFreePass(run);
    // A stop asked before the replace leaves the input as it was and no new file; once the new
    // file has the input's name, the run finishes what the replace began.
    if (rc == kNoError && DosStopSignal() != 0) rc = kErrorInterrupt;
    if (rc == kErrorInterrupt) {
      run->why = Format("stopped by %s", DosSignalName(DosStopSignal()));
      ConsolePrintf("Error File %s nicht geaendert, abgebrochen durch %s RC = %u\n",
                    EscapeControls(run->inputPath).c_str(), DosSignalName(DosStopSignal()),
                    unsigned{rc});
    }
    if (rc == kNoError && run->changedRecords == 0) {
      AbandonNewFile(run);
      return kNoError;
    }
    if (rc == kNoError) rc = ReplaceInput(run);
    if (rc != kNoError) AbandonNewFile(run);
    if (rc != kNoError && rc != kErrorInterrupt && run->broken) {
      ConsolePrintf("Wiederholt: %s waehrend des Laufs zum Schreiben geoeffnet\n",
                    EscapeControls(run->inputPath).c_str());
      continue;
    }
    if (rc != kNoError) return rc;
    *replaced = true;
    return CarryOver(run);
  }
}

// Why a run that ended with `rc` left its input as it was, in a few words: the cause that the
// failing call met, where it knew one, else what the code stands for.
const char* Reason(ReturnCode rc) {
  if (rc.cause() != 0) return CauseWords(rc);
  switch (rc) {
    case kErrorFileNotFound:
      return "it is missing";
    case kErrorPathNotFound:
      return "its directory is missing";
    case kErrorAccessDenied:
      return "no access, or no regular file";
    case kErrorInvalidHandle:
      return "standard output is closed";
    case kErrorInvalidDrive:
      return "its drive is not in the drive map";
    case kErrorSharingViolation:
      return "in use, or changed during the run";
    case kErrorInvalidParameter:
      return "no '.' in the path, or no usable record length";
    case kErrorDiskFull:
      return "the disk is full";
    default:
      return "see the message above";
  }
}

// One line on standard error, where a journal or a cron mail shows it, after a run that did not
// end with 0: whether the input was changed, and why (`why`, the one cause where the run knows
// it, else what the code stands for). Standard output stays as it was.
void TellFailure(const std::string& input, ReturnCode rc, bool replaced, const std::string& why) {
  const std::string shown = EscapeControls(input);
  if (!replaced) {
    ConsoleError(Format("garno: %s not changed: %s (RC = %u)\n", shown.c_str(),
                        why.empty() ? Reason(rc) : why.c_str(), unsigned{rc}));
  } else {
    ConsoleError(Format("garno: %s replaced, but %s (RC = %u)\n", shown.c_str(),
                        why.empty() ? "the last look at the old file failed" : why.c_str(),
                        unsigned{rc}));
  }
}

}  // namespace

int RunGarno(int argc, char** argv) {
  // An answer that did not reach the console is no answer: its exit code says so.
  if (std::optional<ReturnCode> answered = AnswerAbout(argc, argv, "garno", kUsage, kHint))
    return *answered == kErrorInvalidParameter ? kExitUnknownOption : int{*answered};
  if (argc < 2) {
    ConsoleWrite("Syntax  GARNO C:\\Uploads\\Files.dat \n");
    return ConsoleFlush();
  }
  // Further arguments are ignored. The paths are strings of any length; a path too long for
  // the file system is refused by its open.
  // From here a stop asked by a signal ends the run cleanly (the handlers only note it).
  DosCatchStopSignals();
  GarnoRun run;
  run.inputPath = argv[1];
  // A run of root's on a file in a directory that another user owns is that user's run, from
  // before the file is opened; one that cannot become him does nothing. One whose directory is
  // not found opens nothing either, and tells it as its open would: a look that failed once may
  // succeed a moment later, and the run would then be root's in the owner's directory.
  bool found = false;
  const ReturnCode owner = DosActAsOwnerOf(run.inputPath.c_str(), &found);
  if (owner && found) {
    TellFailure(run.inputPath, owner, false, "the identity of its directory's owner was not taken");
    return kExitNoOwnerIdentity;
  }
  bool replaced = false;
  const ReturnCode rc = RunPass(&run, &replaced, owner);
  if (rc != kNoError) TellFailure(run.inputPath, rc, replaced, run.why);
  return rc;
}
