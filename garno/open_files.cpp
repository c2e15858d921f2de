// Opens the input and the new file, in this order, and answers a failure of either with the
// two-line open message. The new file is emptied only when the pass is going to run.
#include "common/console.h"
#include "common/format.h"
#include "common/os.h"
#include "garno/garno_run.h"

ReturnCode OpenFiles(GarnoRun* run) {
  // The rename would put the new file in the place of a symbolic link and leave the file it
  // leads to out of date: a link is refused, and nothing changes.
  FileStatus named;
  if (DosQueryPathStatus(run->inputPath.c_str(), &named, OpenLinks::kRefuse) == kNoError &&
      named.symbolicLink) {
    ConsolePrintf("Error File %s ist ein Link, nicht ersetzt RC = %u\n",
                  EscapeControls(run->inputPath).c_str(), unsigned{kErrorAccessDenied});
    return kErrorAccessDenied;
  }
  // Both opens refuse a link, so that one put in place meanwhile is refused too; the new file
  // is never written through one (to wherever it leads).
  ReturnCode readRc = DosOpen(run->inputPath.c_str(), OpenMode::kReadExisting, &run->input, nullptr,
                              OpenLinks::kRefuse);
  // Without an input there is no pass, so a file already at the new path must keep its bytes:
  // the write-open then keeps the file instead of emptying it (same sharing rules, same codes),
  // and a file it created is removed again. An argument with the extension "new" names the
  // input itself; the write-open is refused with the sharing-violation code before anything is
  // emptied.
  OpenMode writeMode = readRc == kNoError ? OpenMode::kCreateReplace : OpenMode::kAppendOrCreate;
  OpenAction action = OpenAction::kExisted;
  ReturnCode writeRc =
      DosOpen(run->newPath.c_str(), writeMode, &run->output, &action, OpenLinks::kRefuse);
  if (readRc == kNoError && writeRc == kNoError) return kNoError;

  if (run->input.isOpen()) DosClose(&run->input);
  if (run->output.isOpen()) {
    DosClose(&run->output);
    if (action == OpenAction::kCreated) DosDelete(run->newPath.c_str());
  }
  ConsolePrintf("Error File %s open to read RC = %u\nError File %s open to write RC = %u\n",
                EscapeControls(run->inputPath).c_str(), unsigned{readRc},
                EscapeControls(run->newPath).c_str(), unsigned{writeRc});
  return readRc != kNoError ? readRc : writeRc;
}
