// The answers to --help and --version, and the refusal of an unknown long option. FB_VERSION
// comes from the build (the project's version).
#include "common/support/about.h"

#include <string>
#include <string_view>

#include "common/os/codes.h"
#include "common/support/console.h"

std::optional<ReturnCode> AnswerAbout(int argc, char** argv, const char* name,
                                      std::string_view usage, std::string_view hint) {
  const char* unknown = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      ConsolePrintf("%s (filebase) %s\n", name, FilebaseVersion());
      return ConsoleFlush();
    }
    if (arg == "--help" || (argc == 2 && (arg == "-h" || arg == "-?"))) {
      ConsoleWrite(usage);
      return ConsoleFlush();
    }
    if (!unknown && arg.substr(0, 2) == "--") unknown = argv[i];
  }
  if (!unknown) return std::nullopt;
  std::string message = name;
  message.append(": unknown option '").append(unknown).append("'\n").append(hint);
  ConsoleError(message);
  return kErrorInvalidParameter;
}

const char* FilebaseVersion() {
  return FB_VERSION;
}
