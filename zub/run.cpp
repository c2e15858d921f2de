// The run driver: the steps of a zub run, in order, on the main thread.
#include "zub/run.h"

#include "common/console.h"
#include "zub/phases.h"
#include "zub/request_index.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

int RunZub(int argc, char** argv) {
  if (std::optional<ReturnCode> answered = AnswerHelpOrVersion(argc, argv))
    return *answered == kNoError ? kExitNormal : kExitConsoleFailed;  // 2 for a refusal too
  ParseOptions(argc, argv);
  const char* const guard = "\\sem32\\zub";
  if (ReturnCode rc = DosCreateEventSem(guard, &State.InstanceGuard)) {
    // Only a name that is taken means another instance; any other failure is told as it is.
    if (rc == kErrorDuplicateName)
      ConsoleWrite("Error can not running twice  !");
    else
      ConsolePrintf("Error Semaphore %s anlegen RC = %u\n", guard, unsigned{rc});
    ConsoleFlush();
    return rc == kErrorDuplicateName ? kExitSecondInstance : kExitGuardFailed;
  }
  // The guard lives in the user's runtime directory; the board's directory is locked as well,
  // so that two runs in one board never overlap, whoever starts them and wherever their runtime
  // directories are.
  if (ReturnCode rc = DosLockDirectory(".", &State.BoardLock)) {
    if (rc == kErrorSharingViolation)
      ConsoleWrite("Error can not running twice  !");
    else
      ConsolePrintf("Error Verzeichnis . sperren RC = %u\n", unsigned{rc});
    ConsoleFlush();
    DosCloseEventSem(State.InstanceGuard);
    State.InstanceGuard = nullptr;
    return rc == kErrorSharingViolation ? kExitSecondInstance : kExitGuardFailed;
  }
  State.StartTime = CalendarSeconds();
  // The area table comes before the log: no output may be a files.dat that the table names.
  // Its lines wait until the log is open and "Begin" stands in it.
  LoadAreaTable();
  ProtectBaseFiles();
  OpenRunLog();
  WriteLogLine("Begin", kLogInfo);
  WriteHeldLogLines();
  RebuildIndex();
  RequestIndexWriter request;
  request.Create();
  StartReportWriter();
  ScanDuplicates(&request);
  request.Close();
  StopReportWriter();
  ReportTotals(CalendarSeconds() - State.StartTime);
  CloseRunLog();
  ReleaseTables();
  DosClose(&State.BoardLock);
  DosCloseEventSem(State.InstanceGuard);
  State.InstanceGuard = nullptr;
  if (ConsoleFlush() != kNoError) {
    State.ExitCode = kExitConsoleFailed;
    NoteProblem("Error Stdout : Konsole schreiben");
  }
  ReportProblems();
  return State.ExitCode;
}
