// The answers to --help and --version. FB_VERSION comes from the build (the project's version).
#include "common/about.h"

#include <string_view>

#include "common/console.h"

std::optional<ReturnCode> AnswerAbout(int argc, char** argv, const char* name,
                                      std::string_view usage) {
  if (argc != 2) return std::nullopt;
  std::string_view arg = argv[1];
  if (arg == "--version") {
    ConsolePrintf("%s (filebase) %s\n", name, FB_VERSION);
  } else if (arg == "--help" || arg == "-h" || arg == "-?") {
    ConsoleWrite(usage);
  } else {
    return std::nullopt;
  }
  return ConsoleFlush();
}
