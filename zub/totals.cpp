// ReportTotals: the run's figures, to the run log (42-character labels, numbers in six columns)
// and then to the console, which is written out before the log's last line: a console that
// cannot be written is told in the log and fails the run. At the very end, what failed goes to
// standard error as well, with the number of the run's problems (RunProblems).
#include "zub/totals.h"

#include "common/os/codes.h"
#include "common/support/console.h"
#include "common/support/format.h"
#include "zub/run_log.h"
#include "zub/run_state.h"

void ReportTotals(uint32_t elapsed) {
  const RunCounters& counters = State.Counters;
  // The total is the number of entries in the rebuilt index, each of them a name in
  // request.idx or one of the duplicates.
  WriteLogFormat(kLogInfo, "%s %6u",
                 "Gesamtzahl der Files in der maxfiles.idx :", counters.KeptCount);
  WriteLogFormat(kLogInfo, "%s %6u",
                 "Anzahl der Dupes                         :", counters.DupeCount);
  if (counters.FaultyCount > 0)
    WriteLogFormat(kLogError, "%s %6u",
                   "Anzahl der fehlerhaften Eintraege        :", counters.FaultyCount);
  WriteLogFormat(kLogInfo, "%s %6u %s", "Benoetigte Zeit                          :", elapsed,
                 "Sek.");

  ConsolePrintf("Gesamtzahl der Files in der maxfiles.idx : %u\n", counters.KeptCount);
  ConsolePrintf("Anzahl der Dupes                         : %u\n", counters.DupeCount);
  if (counters.FaultyCount > 0)
    ConsolePrintf("Anzahl der fehlerhaften Eintraege        : %u\n", counters.FaultyCount);
  ConsolePrintf("Benoetigte Zeit %u Sekunden\n", elapsed);
  if (ReturnCode rc = ConsoleFlush()) {
    State.ExitCode = kExitConsoleFailed;
    CountFailedFile(kConsoleName);
    WriteLogLineWhy(Format("Error Stdout : Konsole schreiben RC = %3u", unsigned{rc}).c_str(),
                    kLogError, CauseWords(rc));
  }
  WriteLogFormat(kLogInfo, "%s", "Ende");
}

void ReportProblems() {
  const RunLogFile& log = State.Log;
  const uint32_t problems = State.Problems.Count();
  if (State.ExitCode == kExitNormal && problems == 0) return;
  std::string line = "zub: ";
  // A failed run names what failed it: the first line told once its exit code was set.
  if (State.ExitCode != kExitNormal) {
    const std::string& cause = log.FirstFailure.empty() ? log.FirstProblem : log.FirstFailure;
    if (!cause.empty()) line.append(cause).append("; ");
  }
  AppendFormat(&line, "%u %s", problems, problems == 1 ? "problem" : "problems");
  if (log.Path.empty())
    line += ", no run log\n";
  else
    AppendFormat(&line, ", see %s\n", EscapeControls(log.Path).c_str());
  ConsoleError(line);
}
