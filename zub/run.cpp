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
#include <string>

#include "common/base/base_names.h"
#include "common/support/console.h"
#include "common/support/format.h"
#include "zub/area_table.h"
#include "zub/options.h"
#include "zub/outputs.h"
#include "zub/progress.h"
#include "zub/rebuild.h"
#include "zub/report_writer.h"
#include "zub/request_index.h"
#include "zub/run_log.h"
#include "zub/run_state.h"
#include "zub/scan.h"
#include "zub/totals.h"

namespace {

// Whether the current directory may be a board: something stands there as area.dat or as
// maxfiles.idx, in any case of its letters (a link or a directory too: the run tells what is
// wrong with it). Only where both names are missing is it no board; a query that fails in
// another way leaves that to the run as well.
bool MayBeBoard() {
  for (const char* name : {kAreaDat, kIndex}) {
    FileStatus status;
    const ReturnCode rc = DosQueryPathStatus(name, &status, OpenLinks::kRefuse);
    if (rc != kErrorFileNotFound && rc != kErrorPathNotFound) return true;
  }
  return false;
}

// Refuses a directory that is no board, before anything is made in it (a run typed in the
// wrong directory): one line on standard error that names the directory.
int RefuseNoBoard() {
  char directory[4096];
  const bool known = DosQueryCurrentDir(directory, sizeof directory) == kNoError;
  ConsoleError(Format("zub: %s holds neither %s nor %s: no board, nothing done\n",
                      known ? EscapeControls(directory).c_str() : ".", kAreaDat, kIndex));
  return kExitNoBoard;
}

// A failure that ends the run before its log is open: noted and counted, so that the line on
// standard error tells it.
int FailBeforeLog(const std::string& text, const char* file, int exitCode) {
  State.ExitCode = exitCode;
  NoteProblem(text.c_str());
  CountFailedFile(file);
  return exitCode;
}

// Takes the single-instance guard; none when taken, else the exit code of the refusal, told on
// the console. Where the user has no directory of his own to keep the guard in, the run goes on
// under the board's lock alone, and says so in the log.
std::optional<int> TakeInstanceGuard() {
  const char* const guard = "\\sem32\\zub";
  ReturnCode rc = DosCreateEventSem(guard, &State.InstanceGuard);
  if (rc == kNoError) return std::nullopt;
  if (rc == kErrorNoPrivateDirectory) {
    CountFailedFile(guard);
    WriteLogFormat(kLogError, "Error Semaphore %s kein eigenes Verzeichnis, weiter ohne", guard);
    return std::nullopt;
  }
  // Only a name that is taken means another instance; any other failure is told as it is.
  if (rc == kErrorDuplicateName) {
    ConsoleWrite("Error can not running twice  !");
    ConsoleFlush();
    return kExitSecondInstance;
  }
  const std::string line = Format("Error Semaphore %s anlegen RC = %u", guard, unsigned{rc});
  ConsolePrintf("%s\n", line.c_str());
  ConsoleFlush();
  return FailBeforeLog(line, guard, kExitGuardFailed);
}

// The guard lives in the user's runtime directory; the board's directory is locked as well, in
// `lock`, so that two runs in one board never overlap, whoever starts them and wherever their
// runtime directories are. None when locked, else the exit code of the refusal.
std::optional<int> LockBoard(DirectoryLock* lock) {
  ReturnCode rc = DosLockDirectory(".", lock);
  if (rc == kNoError) return std::nullopt;
  if (rc == kErrorSharingViolation) {
    ConsoleWrite("Error can not running twice  !");
    ConsoleFlush();
    return kExitSecondInstance;
  }
  const std::string line = Format("Error Verzeichnis . sperren RC = %u", unsigned{rc});
  ConsolePrintf("%s\n", line.c_str());
  ConsoleFlush();
  return FailBeforeLog(line, kLockFileName, kExitGuardFailed);
}

// A run of root's in a board that another user owns is that user's run, from before anything of
// the board is opened: none when it goes on, else the exit code of the failure.
std::optional<int> ActAsBoardOwner() {
  bool found = false;
  const ReturnCode rc = DosActAsOwnerOf(kAreaDat, &found);
  if (rc == kNoError) return std::nullopt;
  return FailBeforeLog(
      Format("Error Benutzer : Besitzer des Verzeichnisses . annehmen RC = %u", unsigned{rc}), ".",
      kExitOwnFileFailed);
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
  EndProgress();
  ReportTotals(CalendarSeconds() - State.StartTime);
  CloseRunLog();
  ReleaseTables();
}

}  // namespace

int RunZub(int argc, char** argv) {
  if (std::optional<ReturnCode> answered = AnswerHelpOrVersion(argc, argv)) {
    if (*answered == kNoError) return kExitNormal;
    // A refused option has had its line on standard error; an answer that could not be written
    // gets the line of a failed run.
    if (*answered != kErrorInvalidParameter) {
      FailBeforeLog(Format("Error Stdout : Konsole schreiben RC = %3u", unsigned{*answered}),
                    kConsoleName, kExitConsoleFailed);
      ReportProblems();
    }
    return kExitConsoleFailed;  // 2 for a refusal too
  }
  ParseOptions(argc, argv);
  if (std::optional<int> refused = ActAsBoardOwner()) {
    ReportProblems();
    return *refused;
  }
  if (!MayBeBoard()) return RefuseNoBoard();
  if (std::optional<int> refused = TakeInstanceGuard()) {
    ReportProblems();
    return *refused;
  }
  {
    DirectoryLock boardLock;  // held for the run, and let go before the guard
    if (std::optional<int> refused = LockBoard(&boardLock)) {
      ReleaseInstanceGuard();
      ReportProblems();
      return *refused;
    }
    RunPhases();
  }
  ReleaseInstanceGuard();
  if (ConsoleFlush() != kNoError) {
    State.ExitCode = kExitConsoleFailed;
    NoteProblem("Error Stdout : Konsole schreiben");
    CountFailedFile(kConsoleName);
  }
  ReportProblems();
  return State.ExitCode;
}
