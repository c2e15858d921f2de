// Opens the input and the new file, in this order, and answers a failure of either with the
// two-line open message. The new file is emptied only when the pass is going to run. Reads the
// input's status, which the pass and the replace go by.
#include "common/console.h"
#include "common/format.h"
#include "common/os.h"
#include "garno/garno_run.h"

ReturnCode OpenFiles(GarnoRun* run) {
  // Both opens refuse a symbolic link. At the input, the rename would put the new file in the
  // link's place and leave the file it leads to out of date: a refused input that is a link is
  // told as such, and nothing changes. The new file is never written through one.
  ReturnCode readRc = DosOpen(run->inputPath.c_str(), OpenMode::kReadExisting, &run->input, nullptr,
                              OpenLinks::kRefuse);
  FileStatus named;
  if (readRc == kErrorAccessDenied &&
      DosQueryPathStatus(run->inputPath.c_str(), &named, OpenLinks::kRefuse) == kNoError &&
      named.symbolicLink) {
    ConsolePrintf("Error File %s ist ein Link, nicht ersetzt RC = %u\n",
                  EscapeControls(run->inputPath).c_str(), unsigned{kErrorAccessDenied});
    return kErrorAccessDenied;
  }
  // The rename replaces one name only: an input with other names would be split, the others
  // keeping the old bytes. And an input whose owner took away his write bit is his word that it
  // stays as it is, which holds for root too, whom the system would let write it. Both are asked
  // on the open file, and answered like an input that did not open.
  if (readRc == kNoError) {
    readRc = DosQueryFileInfo(&run->input, &run->inputStatus);
    if (readRc == kNoError &&
        (run->inputStatus.links > 1 || (run->inputStatus.permissions & 0200) == 0))
      readRc = kErrorAccessDenied;
  }
  // Without an input there is no pass, so a file already at the new path must keep its bytes:
  // the write-open then keeps the file instead of emptying it (same sharing rules, same codes),
  // and a file it created is removed again. An argument with the extension "new" names the
  // input itself; the write-open is refused with the sharing-violation code before anything is
  // emptied.
  OpenMode writeMode = readRc == kNoError ? OpenMode::kCreateReplace : OpenMode::kAppendOrCreate;
  OpenAction action = OpenAction::kExisted;
  ReturnCode writeRc =
      DosOpen(run->newPath.c_str(), writeMode, &run->output, &action, OpenLinks::kRefuse);
  // The open just gave the new file a time of change, or it has an older one: the file system's
  // clock stood there before the pass read a byte (see GarnoRun::clockMovedOn).
  FileStatus opened;
  if (readRc == kNoError && writeRc == kNoError) writeRc = DosQueryFileInfo(&run->output, &opened);
  if (readRc == kNoError && writeRc == kNoError) {
    run->clockMovedOn =
        run->inputStatus.modified < opened.changed && run->inputStatus.changed < opened.changed;
    return kNoError;
  }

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
