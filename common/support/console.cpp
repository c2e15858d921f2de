// The console text stream: "\n" goes out as CR LF, line-buffered on a terminal, else buffered,
// and written out at exit; and standard error's lines: the line of a failed run, and the progress
// line on a terminal.
#include "common/support/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/os/codes.h"
#include "common/os/streams.h"
#include "common/os/system.h"
#include "common/support/format.h"

namespace {

constexpr size_t kBufferLimit = 1 << 16;

struct Console {
  std::string buffer;
  bool lineBuffered = false;
  ReturnCode firstError = kNoError;
};

// Standard output was closed when the program started; descriptor 1 is /dev/null since.
bool OutputWasClosed = false;

void FlushAtExit() {
  ConsoleFlush();
}

// The progress line on standard error (ConsoleProgress).
struct ProgressLine {
  bool terminal = false;
  bool shown = false;      // a line stands on the terminal
  bool everShown = false;  // a line was shown once: from then on every 0.1 s
  int64_t shownAt = 0;     // when the last one was written, in monotonic nanoseconds
};

constexpr int64_t kProgressInterval = 100'000'000;  // nanoseconds

ProgressLine& Progress() {
  static ProgressLine progress = [] {
    ProgressLine line;
    line.terminal = DosIsTerminal(STDERR_FILENO);
    return line;
  }();
  return progress;
}

// Writes all of `text` to standard error; a failure is ignored, there being nowhere to tell it.
void WriteError(std::string_view text) {
  DosWriteStream(STDERR_FILENO, text.data(), text.size());
}

Console& Stream() {
  static Console* console = [] {
    Console* created = new Console;  // lives until the process ends, after the atexit flush
    created->lineBuffered = DosIsTerminal(STDOUT_FILENO);
    created->buffer.reserve(kBufferLimit + 1024);
    std::atexit(FlushAtExit);
    return created;
  }();
  return *console;
}

}  // namespace

void ConsoleOpenStandardStreams() {
  if (DosOpenStandardStreams() & (1u << STDOUT_FILENO)) OutputWasClosed = true;
}

ReturnCode ConsoleFlush() {
  Console& console = Stream();
  if (OutputWasClosed) {
    console.buffer.clear();
    return kErrorInvalidHandle;
  }
  const ReturnCode written =
      DosWriteStream(STDOUT_FILENO, console.buffer.data(), console.buffer.size());
  if (written != kNoError && console.firstError == kNoError) console.firstError = written;
  console.buffer.clear();
  ReturnCode rc = console.firstError;
  console.firstError = kNoError;
  return rc;
}

void ConsoleWrite(std::string_view text) {
  Console& console = Stream();
  bool sawLineEnd = false;
  // The text goes in as whole pieces between line ends, each line end as CR LF.
  for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
    console.buffer.append(text.data(), end);
    console.buffer += "\r\n";
    sawLineEnd = true;
  }
  console.buffer.append(text.data(), text.size());
  if ((console.lineBuffered && sawLineEnd) || console.buffer.size() >= kBufferLimit) {
    ReturnCode rc = ConsoleFlush();
    if (rc != kNoError) console.firstError = rc;
  }
}

void ConsoleWriteLine(std::string_view text) {
  Console& console = Stream();
  console.buffer.append(text.data(), text.size());
  console.buffer += "\r\n";
  if (console.lineBuffered || console.buffer.size() >= kBufferLimit) {
    ReturnCode rc = ConsoleFlush();
    if (rc != kNoError) console.firstError = rc;
  }
}

void ConsolePrintf(const char* format, ...) {
  // Lines are short: they are formatted on the stack, and only a longer text takes the heap.
  char line[512];
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
    ConsoleWrite(std::string_view(line, static_cast<size_t>(length)));
  } else if (length >= 0) {
    std::string text;
    AppendFormatV(&text, format, again);
    ConsoleWrite(text);
  }
  va_end(again);
}

void ConsoleError(std::string_view text) {
  ConsoleEndProgress();
  WriteError(text);
}

bool ConsoleProgressDue() {
  const ProgressLine& progress = Progress();
  if (!progress.terminal) return false;
  if (!progress.everShown) return true;
  const int64_t now = MonotonicNanoseconds();
  return now >= 0 && now - progress.shownAt >= kProgressInterval;
}

void ConsoleProgress(std::string_view text) {
  ProgressLine& progress = Progress();
  if (!progress.terminal) return;
  // One write per line: the terminal never shows half of it.
  std::string line = "\r";
  line.append(text).append("\x1b[K");
  WriteError(line);
  progress.shown = progress.everShown = true;
  progress.shownAt = MonotonicNanoseconds();
}

void ConsoleEndProgress() {
  ProgressLine& progress = Progress();
  if (!progress.shown) return;
  WriteError("\r\x1b[K");
  progress.shown = false;
}
