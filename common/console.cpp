// The console text stream: "\n" goes out as CR LF, line-buffered on a terminal, else buffered,
// and written out at exit.
#include "common/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/format.h"
#include "common/os_internal.h"
#include "common/os_syscalls.h"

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

Console& Stream() {
  static Console* console = [] {
    Console* created = new Console;  // lives until the process ends, after the atexit flush
    created->lineBuffered = Sys.isatty(STDOUT_FILENO) == 1;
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
  size_t done = 0;
  while (done < console.buffer.size()) {
    ssize_t put =
        Sys.write(STDOUT_FILENO, console.buffer.data() + done, console.buffer.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (console.firstError == kNoError)
        console.firstError = put < 0 ? ErrnoToCode(errno) : kErrorWriteFault;
      break;
    }
    done += static_cast<size_t>(put);
  }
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
  while (!text.empty()) {
    ssize_t put = Sys.write(STDERR_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<size_t>(put));
  }
}
