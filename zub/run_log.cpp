// The run log: every line of a run appended to LogPath (or kFallbackLog when that does not open
// or is one of the base's files, see outputs.cpp), each with its mark ("!" error, "#" information),
// the date and the time, ended by LF alone.
#include "zub/run_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"
#include "common/os/system.h"
#include "common/support/format.h"
#include "zub/outputs.h"
#include "zub/run_state.h"

namespace {
constexpr int kMaxLogText = 1000;  // what a 1024-byte line holds besides mark, date and time
}

void OpenRunLog() {
  FileIdentity identity;
  const char* path = State.Options.LogPath.c_str();
  ReturnCode rc = OpenOutput(path, OpenMode::kAppendOrCreate, &State.Log.File, &identity);
  if (rc != kNoError) {
    path = kFallbackLog;
    rc = OpenOutput(path, OpenMode::kAppendOrCreate, &State.Log.File, &identity);
  }
  if (rc != kNoError) {
    State.ExitCode = kExitOwnFileFailed;  // the run goes on without a log
    NoteProblem(Format("Error File   : %s RC = %3u", kFallbackLog, unsigned{rc}).c_str(),
                CauseWords(rc));
    CountFailedFile(kFallbackLog);
  }
  if (State.Log.File.isOpen()) {
    ProtectOutput(identity);
    State.Log.Path = path;
  }
  State.Log.Opened = true;
  // Opened for appending, every line goes to the end: the log's history is never overwritten.
}

void WriteHeldLogLines() {
  for (const HeldLogLine& line : State.Log.Held)
    WriteLogLineWhy(line.Text.c_str(), line.Error, line.Why.c_str());
  State.Log.Held.clear();
}

void WriteLogLine(const char* text, int32_t error) {
  WriteLogLineWhy(text, error, nullptr);
}

void WriteLogLineWhy(const char* text, int32_t error, const char* why) {
  if (!State.Log.Opened) {
    State.Log.Held.push_back({text, error, why ? why : ""});
    return;
  }
  if (error) NoteProblem(text, why);
  if (!State.Log.File.isOpen()) return;
  DateTime now{};
  DosGetDateTime(&now);
  char line[1024];
  int length = std::snprintf(
      line, sizeof line,
      error ? "! %02u.%02u.%04u %02u:%02u:%02u %.*s\n" : "# %02u.%02u.%04u %02u:%02u:%02u %.*s\n",
      now.day, now.month, now.year, now.hours, now.minutes, now.seconds, kMaxLogText, text);
  if (length <= 0) return;
  // A lost line cannot be logged: the exit code tells of it, and standard error names the log
  // as what failed the run, not the next "!" line.
  if (ReturnCode rc = DosWrite(&State.Log.File, line, static_cast<size_t>(length))) {
    State.ExitCode = kExitOwnFileFailed;
    CountFailedFile(State.Log.Path.c_str());
    NoteProblem(
        Format("Error File   : %s RC = %3u", EscapeControls(State.Log.Path).c_str(), unsigned{rc})
            .c_str(),
        CauseWords(rc));
  }
}

void WriteLogFormat(int32_t error, const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  AppendFormatV(&text, format, args);
  va_end(args);
  WriteLogLine(text.c_str(), error);
}

void CloseRunLog() {
  if (State.Log.File.isOpen() && DosClose(&State.Log.File) != kNoError) {
    State.ExitCode = kExitOwnFileFailed;
    CountFailedFile(State.Log.Path.c_str());
  }
}

void FailOwnFile(const char* path, ReturnCode rc) {
  State.ExitCode = kExitOwnFileFailed;
  CountFailedFile(path);
  WriteLogLineWhy(
      Format("Error File   : %s RC = %3u", EscapeControls(path).c_str(), unsigned{rc}).c_str(),
      kLogError, CauseWords(rc));
}
