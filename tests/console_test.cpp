// The console text stream: "\n" goes out as CR LF; buffered when standard output is a pipe,
// line-buffered on a terminal, and written out when the program ends.
#include "common/support/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/child_process.h"

namespace {

// What is readable on `fd`: waits (up to ten seconds) until at least `atLeast` bytes came, then
// takes what else is there without waiting. A terminal passes the bytes on asynchronously.
std::string ReadAvailable(int fd, size_t atLeast) {
  std::string out;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, out.size() < atLeast ? 10000 : 0) != 1 || !(ready.revents & POLLIN)) break;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

// Everything up to the end of `fd` (end of file, or EIO on a terminal whose other side closed).
std::string ReadToEnd(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

struct Captured {
  std::string beforeExit;  // what had come out when the child was about to exit
  std::string total;       // everything the child wrote
  int exitCode = -1;
};

// Runs `write` in a child whose standard output is `childOut`; the parent reads `parentIn`. The
// child writes, lets the parent look at what came out so far (`expectedEarly` bytes are waited
// for), and then ends through exit(0), without flushing.
Captured RunConsoleChild(int childOut, int parentIn, size_t expectedEarly,
                         const std::function<void()>& write) {
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = child_process::Fork();
  if (pid == 0) {
    dup2(childOut, STDOUT_FILENO);
    close(childOut);
    close(parentIn);
    close(ready[0]);
    close(go[1]);
    write();
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 0) _exit(3);
    std::exit(0);
  }
  close(childOut);
  close(ready[1]);
  close(go[0]);
  Captured captured;
  char byte;
  if (read(ready[0], &byte, 1) == 1) captured.beforeExit = ReadAvailable(parentIn, expectedEarly);
  close(go[1]);  // end of file: the child goes on
  close(ready[0]);
  captured.total = captured.beforeExit + ReadToEnd(parentIn);
  close(parentIn);
  captured.exitCode = Reap(pid);
  return captured;
}

TEST(Console, PipeGetsCrLfAfterExit) {
  struct Case {
    const char* what;
    std::function<void()> write;
    std::string expected;
  } cases[] = {
      {"lines", [] { ConsoleWrite("Begin\nEnd\n"); }, "Begin\r\nEnd\r\n"},
      {"formatted", [] { ConsolePrintf("%-6s|%6u|\n", "Dupes", 42u); }, "Dupes |    42|\r\n"},
      {"blank lines and an open line", [] { ConsoleWrite("\n\nlast"); }, "\r\n\r\nlast"},
      {"several writes",
       [] {
         ConsoleWrite("a");
         ConsolePrintf("%s\n", "b");
         ConsoleWrite("c\n");
       },
       "ab\r\nc\r\n"},
      {"nothing", [] {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Captured captured = RunConsoleChild(out[1], out[0], 0, c.write);
    EXPECT_EQ(captured.exitCode, 0);
    EXPECT_EQ(captured.beforeExit, "");  // not a terminal: nothing before the end
    EXPECT_EQ(captured.total, c.expected);
  }
}

TEST(Console, LargeOutputOnAPipeComesOutWhole) {
  std::string line(99, 'x');
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // More than a pipe holds: the parent must read while the child writes, so no peek here.
  pid_t pid = child_process::Fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    for (int i = 0; i < 5000; ++i) ConsolePrintf("%s\n", line.c_str());
    std::exit(0);
  }
  close(out[1]);
  std::string total = ReadToEnd(out[0]);
  close(out[0]);
  EXPECT_EQ(Reap(pid), 0);
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += line + "\r\n";
  EXPECT_TRUE(total == expected) << total.size() << " bytes instead of " << expected.size();
}

TEST(Console, TerminalGetsEachLineAtOnce) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Raw, so that the terminal adds no CR of its own.
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);

  Captured captured = RunConsoleChild(slave, master, 7, [] {
    ConsoleWrite("first\n");
    ConsolePrintf("%s", "second, no line end");
  });
  EXPECT_EQ(captured.exitCode, 0);
  EXPECT_EQ(captured.beforeExit, "first\r\n");
  EXPECT_EQ(captured.total, "first\r\nsecond, no line end");
}

}  // namespace
