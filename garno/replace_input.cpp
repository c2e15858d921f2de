// Puts the new file in the input's place, or removes it after a failure. The input is never
// written: it keeps its old bytes until the rename replaces it in one step.
#include "common/console.h"
#include "common/format.h"
#include "common/os.h"
#include "garno/garno_run.h"

ReturnCode ReplaceInput(GarnoRun* run) {
  const char* input = run->inputPath.c_str();
  const char* newPath = run->newPath.c_str();
  const std::string shownInput = EscapeControls(input), shownNew = EscapeControls(newPath);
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
  // A run whose record lines did not all reach the console changes nothing, so that a zero exit
  // code always means a replaced input and a complete report.
  if (ReturnCode rc = ConsoleFlush()) {
    ConsolePrintf("Error Konsole schreiben RC = %u\n", unsigned{rc});
    return rc;
  }
  // The board does not take the share locks, and may have added a record meanwhile, which the
  // new file lacks: the input is replaced only while it is still the file the pass read. Its
  // name must still lead to the same file with the same size and times, one name only and the
  // same permission bits; and unless the clock had moved on past its last change before the pass
  // began (then every write since shows in its times), its bytes are read again and compared:
  // within one tick of a coarse clock a rewrite of the same size leaves the times as they were.
  // What the board writes into the old file after this check is for CarryOver.
  InputAgain again;
  if (!run->clockMovedOn) {
    if (ReturnCode rc = ReadInputAgain(run, false, &again)) {
      ConsolePrintf("Error File %s lesen RC = %u\n", shownInput.c_str(), unsigned{rc});
      return rc;
    }
  }
  FileStatus now;
  const ReturnCode asked = DosQueryPathStatus(input, &now, OpenLinks::kRefuse);
  const bool unchanged =
      asked == kNoError && SameFileVersion(run->inputStatus, now) && now.links == 1 &&
      now.permissions == run->inputStatus.permissions &&
      (run->clockMovedOn || (again.sameStart && again.size == run->inputStatus.cbFile));
  if (!unchanged) {
    const ReturnCode rc = asked != kNoError ? asked : kErrorSharingViolation;
    ConsolePrintf("Error File %s geaendert, nicht ersetzt RC = %u\n", shownInput.c_str(),
                  unsigned{rc});
    return rc;
  }
  // rename() replaces atomically: at every moment the input's name holds the old or the new
  // file, never neither, and the rename itself is made durable by syncing the directory. Both
  // files stay open: the old one is read again afterwards, the new one may get records more.
  if (ReturnCode rc = DosMove(newPath, input)) {
    ConsolePrintf("Error File %s umbenennen nach %s RC = %u\n", shownNew.c_str(),
                  shownInput.c_str(), unsigned{rc});
    return rc;
  }
  return kNoError;
}

void AbandonNewFile(GarnoRun* run) {
  if (run->input.isOpen()) DosClose(&run->input);
  if (run->output.isOpen()) DosClose(&run->output);
  if (ReturnCode rc = DosDelete(run->newPath.c_str())) {
    ConsolePrintf("Error File %s loeschen RC = %u\n", EscapeControls(run->newPath).c_str(),
                  unsigned{rc});
  }
}
