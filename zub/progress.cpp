// The progress line on standard error, shown only where standard error is a terminal
// (common/console.h): the entries the rebuild has tested, then the adjacent pairs the scan has
// written, on one line that each new text overwrites and that the run erases before its totals.
// Standard output, the log and every file stay as they are; nothing is shown in a pipe, a file
// or the journal.
#include "zub/progress.h"

#include "common/support/console.h"
#include "common/support/format.h"

void ShowRebuildProgress(uint32_t tested, uint32_t entries) {
  if (ConsoleProgressDue()) ConsoleProgress(Format("zub: %u/%u entries tested", tested, entries));
}

void ShowScanProgress(uint32_t pairs, uint32_t allPairs) {
  if (ConsoleProgressDue()) ConsoleProgress(Format("zub: %u/%u pairs written", pairs, allPairs));
}

void EndProgress() {
  ConsoleEndProgress();
}
