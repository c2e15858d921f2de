// ScanDuplicates walks the adjacent pairs of the EntryTable: a pair of different names writes
// its first entry to request.idx, a pair of equal names is counted and resolved. After the
// pairs the last entry is written too, so request.idx holds one entry for every name.
// ResolveDuplicate reads both records, hands the pair to the report writer, and carries the
// entry with the later date into the second slot. StartDuplicateReport and EndDuplicateReport
// start the report writer before the scan and stop it after, handing it what it reads, and log
// on the main thread what it could not do.
#include "zub/scan.h"

#include <span>

#include "common/base/file_base_rules.h"
#include "common/os/codes.h"
#include "common/os/signals.h"
#include "common/support/format.h"
#include "zub/area_table.h"
#include "zub/files_dat.h"
#include "zub/progress.h"
#include "zub/report_writer.h"
#include "zub/request_index.h"
#include "zub/run_log.h"
#include "zub/run_state.h"
#include "zub/whole_output.h"

namespace {

// How the report writer begins its report, on its own thread: as an output of the run, replaced
// whole. Nothing of the run state changes until the main thread puts it in place.
ReturnCode OpenReport(const char* path, WholeOutput* report) {
  return report->Begin(path);
}

// Reads the record of `entry` into `record`. When it cannot be had, the record is cleared, takes
// the entry's name and date 0, and the two error lines are logged.
void ReadSide(const IndexEntry& entry, FileRecord* record) {
  const std::string* path = nullptr;
  const ReturnCode rc = ReadEntryRecord(entry, record, &path);
  if (rc == kNoError) return;
  CountUnreadableEntry(entry);
  *record = FileRecord{};
  record->setFileName(entry.name());
  WriteLogFormat(kLogError, "Dupefile   : %-12s", EscapeControls(entry.name()).c_str());
  WriteLogFormat(kLogError, "Error open : %s RC = %3u", EscapeControls(path ? *path : "").c_str(),
                 unsigned{rc});
}

// Resolves the duplicate pair in two neighbouring EntryTable slots: reads both records, hands the
// pair to `report` when it runs, and carries the first entry into the second slot when its
// record's date is the later one. `startsGroup`: the pair before it had another name.
void ResolveDuplicate(std::span<IndexEntry, 2> pair, bool startsGroup, ReportWriter* report) {
  DuplicatePair resolved{pair[0], pair[1], {}, {}, startsGroup};
  // The first file is read and closed before the second is opened; their lines follow in the
  // same order.
  ReadSide(resolved.First, &resolved.FirstRecord);
  ReadSide(resolved.Second, &resolved.SecondRecord);
  if (report->Running()) report->HandOver(resolved);
  if (PairCarriesFirst(resolved.FirstRecord.fileDate(), resolved.SecondRecord.fileDate()))
    pair[1] = pair[0];
}

}  // namespace

void StartDuplicateReport(ReportWriter* report) {
  if (!State.Options.ReportEnabled) return;
  const ReportStartFailure failed =
      report->Start(State.Options.ReportPath, AreaTable(), OpenReport);
  if (failed.Result == kNoError) return;
  // Without its semaphores or its thread there is no report; the scan runs without hand-offs.
  State.ExitCode = kExitOwnFileFailed;
  CountFailedFile(State.Options.ReportPath.c_str());
  const std::string line =
      failed.Semaphore
          ? Format("Error Sem    : %s RC = %3u", failed.Semaphore, unsigned{failed.Result})
          : Format("Error Thread : %s RC = %3u", EscapeControls(State.Options.ReportPath).c_str(),
                   unsigned{failed.Result});
  WriteLogLineWhy(line.c_str(), kLogError, CauseWords(failed.Result));
}

void ScanDuplicates(RequestIndexWriter* request, ReportWriter* report) {
  IndexEntry* const entries = State.Tables.EntryTable;
  const uint32_t n = State.Counters.KeptCount;
  auto progress = [n](uint32_t j) {
    if (j % kProgressPairs == 0 && j + 1 < n) ShowScanProgress(j, n - 1);
  };
  // A stop ends the scan's work between two pairs: the pairs left are only walked past, and
  // what was written is not put in place.
  ScanKeptEntries(
      entries, n,
      [&](uint32_t j, bool startsGroup) {
        if (DosStopSignal() != 0) return;
        progress(j);
        ++State.Counters.DupeCount;
        ResolveDuplicate(std::span<IndexEntry, 2>(entries + j, 2), startsGroup, report);
      },
      [&](uint32_t j) {
        if (DosStopSignal() != 0) return;
        progress(j);
        request->Write(j);
      });
}

void EndDuplicateReport(ReportWriter* report) {
  ReportOutcome outcome = report->Stop();
  // A stopped run's report is not whole: the earlier one stays, as after a failure.
  if (outcome.Result == kNoError && outcome.Report.begun() && DosStopSignal() == 0)
    outcome.Result = outcome.Report.Commit(false);
  outcome.Report.Abandon();
  if (outcome.Result != kNoError) FailOwnFile(outcome.FailedPath.c_str(), outcome.Result);
}
