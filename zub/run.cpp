// The run driver: the steps of a zub run, in order, on the main thread.
#include "common/console.h"
#include "zub/phases.h"
#include "zub/run_state.h"

int RunZub(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv)) return kExitNormal;
  ParseOptions(argc, argv);
  if (DosCreateEventSem("\\sem32\\zub", &State.InstanceGuard) != kNoError) {
    ConsoleWrite("Error can not running twice  !");
    ConsoleFlush();
    return kExitSecondInstance;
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
  ConsoleFlush();
  return State.ExitCode;
}
