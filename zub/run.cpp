// The run driver: the steps of a zub run, in order, on the main thread.
#include "common/console.h"
#include "zub/phases.h"
#include "zub/run_state.h"

int RunZub(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv)) return kExitNormal;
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
  State.StartTime = CalendarSeconds();
  OpenRunLog();
  WriteLogLine("Begin", 0);
  LoadAreaTable();
  RebuildIndex();
  CreateRequestIndex();
  StartReportWriter();
  ScanDuplicates();
  CloseRequestIndex();
  StopReportWriter();
  State.EndTime = CalendarSeconds();
  ReportTotals();
  CloseRunLog();
  ReleaseTables();
  DosCloseEventSem(State.InstanceGuard);
  State.InstanceGuard = nullptr;
  if (ConsoleFlush() != kNoError) State.ExitCode = kExitConsoleFailed;
  return State.ExitCode;
}
