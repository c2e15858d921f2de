// The run driver: the steps of a zub run, in order, on the main thread.
//
// The phases of a run, each in a file of its own with its header, are called here in the order
// of the run: the options (options.h), the area table (area_table.h), the base's files that no
// output may be (outputs.h), the run log (run_log.h), the rebuild of the index (rebuild.h),
// the scan with request.idx and the duplicate report (scan.h, request_index.h,
// report_writer.h), and the totals (totals.h). They share what lives for the run through the
// run state (run_state.h); what a phase works on for one call is passed to it, and what it
// finds out is returned or kept in the run state's counters and exit code.
#include "zub/run.h"

#include <optional>

#include "common/console.h"
#include "zub/area_table.h"
#include "zub/options.h"
#include "zub/outputs.h"
#include "zub/rebuild.h"
#include "zub/report_writer.h"
#include "zub/request_index.h"
#include "zub/run_log.h"
#include "zub/run_state.h"
#include "zub/scan.h"
#include "zub/totals.h"

namespace {

// Takes the single-instance guard; none when taken, else the exit code of the refusal, told on
// the console. Where the user has no directory of his own to keep the guard in, the run goes on
// under the board's lock alone, and says so in the log.
std::optional<int> TakeInstanceGuard() {
  const char* const guard = "\\sem32\\zub";
  ReturnCode rc = DosCreateEventSem(guard, &State.InstanceGuard);
  if (rc == kNoError) return std::nullopt;
  if (rc == kErrorNoPrivateDirectory) {
    WriteLogFormat(kLogError, "Error Semaphore %s kein eigenes Verzeichnis, weiter ohne", guard);
    return std::nullopt;
  }
  // Only a name that is taken means another instance; any other failure is told as it is.
  if (rc == kErrorDuplicateName)
    ConsoleWrite("Error can not running twice  !");
  else
    ConsolePrintf("Error Semaphore %s anlegen RC = %u\n", guard, unsigned{rc});
  ConsoleFlush();
  return rc == kErrorDuplicateName ? kExitSecondInstance : kExitGuardFailed;
}

// The guard lives in the user's runtime directory; the board's directory is locked as well, in
// `lock`, so that two runs in one board never overlap, whoever starts them and wherever their
// runtime directories are. None when locked, else the exit code of the refusal.
std::optional<int> LockBoard(DirectoryLock* lock) {
  ReturnCode rc = DosLockDirectory(".", lock);
  if (rc == kNoError) return std::nullopt;
  if (rc == kErrorSharingViolation)
    ConsoleWrite("Error can not running twice  !");
  else
    ConsolePrintf("Error Verzeichnis . sperren RC = %u\n", unsigned{rc});
  ConsoleFlush();
  return rc == kErrorSharingViolation ? kExitSecondInstance : kExitGuardFailed;
}

void ReleaseInstanceGuard() {
  State.InstanceGuard = EventSemaphore{};
}

// The phases, in order, once the run has its guard and the board's lock.
void RunPhases() {
  State.StartTime = CalendarSeconds();
  // The area table comes before the log: no output may be a files.dat that the table names.
  // Its lines wait until the log is open and "Begin" stands in it.
  LoadAreaTable();
  ProtectBaseFiles();
  OpenRunLog();
  WriteLogLine("Begin", kLogInfo);
  WriteHeldLogLines();
  RebuildIndex();
  RequestIndexWriter request(State.Tables.EntryTable);
  request.Create();
  ReportWriter report;
  StartDuplicateReport(&report);
  ScanDuplicates(&request, &report);
  request.Close();
  EndDuplicateReport(&report);
  ReportTotals(CalendarSeconds() - State.StartTime);
  CloseRunLog();
  ReleaseTables();
}

}  // namespace

int RunZub(int argc, char** argv) {
  if (std::optional<ReturnCode> answered = AnswerHelpOrVersion(argc, argv))
    return *answered == kNoError ? kExitNormal : kExitConsoleFailed;  // 2 for a refusal too
  ParseOptions(argc, argv);
  if (std::optional<int> refused = TakeInstanceGuard()) return *refused;
  {
    DirectoryLock boardLock;  // held for the run, and let go before the guard
    if (std::optional<int> refused = LockBoard(&boardLock)) {
      ReleaseInstanceGuard();
      return *refused;
    }
    RunPhases();
  }
  ReleaseInstanceGuard();
  if (ConsoleFlush() != kNoError) {
    State.ExitCode = kExitConsoleFailed;
    NoteProblem("Error Stdout : Konsole schreiben");
  }
  ReportProblems();
  return State.ExitCode;
}
