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
  if (ReturnCode rc = DosSetFileInfo(&run->output, run->inputStatus)) {
    ConsolePrintf("Error File %s Rechte setzen RC = %u\n", shownNew.c_str(), unsigned{rc});
    return rc;
  }
  if (ReturnCode rc = DosClose(&run->input)) {
    ConsolePrintf("Error File %s schliessen RC = %u\n", shownInput.c_str(), unsigned{rc});
    return rc;
  }
  if (ReturnCode rc = DosClose(&run->output)) {
    ConsolePrintf("Error File %s schliessen RC = %u\n", shownNew.c_str(), unsigned{rc});
    return rc;
  }
  // A run whose record lines did not all reach the console changes nothing, so that a zero exit
  // code always means a replaced input and a complete report.
  if (ReturnCode rc = ConsoleFlush()) {
    ConsolePrintf("Error Konsole schreiben RC = %u\n", unsigned{rc});
    return rc;
  }
  // rename() replaces atomically: at every moment the input's name holds the old or the new
  // file, never neither, and the rename itself is made durable by syncing the directory.
  if (ReturnCode rc = DosMove(newPath, input, MoveMode::kReplace)) {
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
