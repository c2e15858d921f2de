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
#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/identity.h"
#include "common/os/locks.h"
#include "common/os/paths.h"
#include "common/os/signals.h"
#include "common/os/system.h"
#include "common/os/threads.h"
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
int FailBeforeLog(const std::string& text, const char* file, int exitCode, ReturnCode rc) {
  State.ExitCode = exitCode;
  NoteProblem(text.c_str(), CauseWords(rc));
  CountFailedFile(file);
  return exitCode;
}

// Turns a second instance away: its message on the console, exactly as it always was, and why on
// standard error, which is what cron mails and the journal keeps.
int RefuseSecondInstance(const std::string& why, ReturnCode rc) {
  ConsoleWrite("Error can not running twice  !");
  ConsoleFlush();
  ConsoleError(Format("zub: not run: %s (RC = %u), nothing touched\n", why.c_str(), unsigned{rc}));
  return kExitSecondInstance;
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
  if (rc == kErrorDuplicateName)
    return RefuseSecondInstance(Format("another run of this user holds %s", guard), rc);
  const std::string line = Format("Error Semaphore %s anlegen RC = %u", guard, unsigned{rc});
  ConsolePrintf("%s\n", line.c_str());
  ConsoleFlush();
  return FailBeforeLog(line, guard, kExitGuardFailed, rc);
}

// The guard lives in the user's runtime directory; the board's directory is locked as well, in
// `lock`, so that two runs in one board never overlap, whoever starts them and wherever their
// runtime directories are. None when locked, else the exit code of the refusal.
std::optional<int> LockBoard(DirectoryLock* lock) {
  ReturnCode rc = DosLockDirectory(".", lock);
  if (rc == kNoError) return std::nullopt;
  // Readers (anyone who may read the lock files) hold every one of them and no run holds the
  // write lock: they cannot stop the run. It goes on under its guard and the read locks it holds,
  // which keep every other run's write lock off, and says so in the log. Without a guard of its
  // own that would leave nothing between two runs: then it is refused as before.
  if (rc == kErrorSharingBufferExceeded && State.InstanceGuard) {
    CountFailedFile(kLockFileName);
    WriteLogFormat(kLogError, "Error Verzeichnis . sperren RC = %u, nur Lesesperren, weiter",
                   unsigned{rc});
    return std::nullopt;
  }
  if (rc == kErrorSharingViolation) return RefuseSecondInstance("another run holds the board", rc);
  const std::string line = Format("Error Verzeichnis . sperren RC = %u", unsigned{rc});
  ConsolePrintf("%s\n", line.c_str());
  ConsoleFlush();
  return FailBeforeLog(line, kLockFileName, kExitGuardFailed, rc);
}

// A run of root's in a board that another user owns is that user's run, from before anything of
// the board is opened: none when it goes on, else the exit code of the failure.
std::optional<int> ActAsBoardOwner() {
  bool found = false;
  const ReturnCode rc = DosActAsOwnerOf(kAreaDat, &found);
  if (rc == kNoError) return std::nullopt;
  return FailBeforeLog(
      Format("Error Benutzer : Besitzer des Verzeichnisses . annehmen RC = %u", unsigned{rc}), ".",
      kExitOwnFileFailed, rc);
}

void ReleaseInstanceGuard() {
  State.InstanceGuard = EventSemaphore{};
}

// Whether the run has a base to work from: an area table of at least one area, and maxfiles.idx
// read whole. Without one, request.idx and the report stay as the last run left them: a
// request.idx made without the index would be empty, one without the area table would choose
// each pair's winner by date 0, and the board answers file requests from it. Says so in the log.
bool HasBase() {
  if (State.Tables.AreaCount > 0 && State.Tables.IndexRead) return true;
  // The same problem as the failure of area.dat or maxfiles.idx that it follows: not counted.
  State.ExitCode = kExitOwnFileFailed;
  WriteLogFormat(kLogError, "Error File   : %s nicht ersetzt, keine Basis in %s", kRequestIndex,
                 State.Tables.AreaCount == 0 ? kAreaDat : kIndex);
  return false;
}

// After a stop: the "!" line that names the signal, and the exit code of a stopped run.
void TellStop() {
  const int signal = DosStopSignal();
  if (signal == 0) return;
  State.ExitCode = kExitStopped;
  CountFailedFile(DosSignalName(signal));
  WriteLogLineWhy(Format("Error Signal : %s, Lauf abgebrochen", DosSignalName(signal)).c_str(),
                  kLogError, CauseWords(kErrorInterrupt));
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
  // A stop asked by now, or met during the scan, leaves request.idx and the report as they were.
  if (DosStopSignal() == 0 && HasBase()) {
    RequestIndexWriter request(State.Tables.EntryTable);
    request.Create();
    ReportWriter report;
    StartDuplicateReport(&report);
    ScanDuplicates(&request, &report);
    // The report writer ends first: while it begins its report it reads the files that no
    // output may be, which request.idx's rename changes.
    EndDuplicateReport(&report);
    request.Close();
  }
  TellStop();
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
                    kConsoleName, kExitConsoleFailed, *answered);
      ReportProblems();
    }
    return kExitConsoleFailed;  // 2 for a refusal too
  }
  ParseOptions(argc, argv);
  // From here a stop asked by a signal ends the run cleanly (the handlers only note it).
  DosCatchStopSignals();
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
  if (ReturnCode rc = ConsoleFlush()) {
    State.ExitCode = kExitConsoleFailed;
    NoteProblem("Error Stdout : Konsole schreiben", CauseWords(rc));
    CountFailedFile(kConsoleName);
  }
  ReportProblems();
  return State.ExitCode;
}
