// What a program says about itself instead of running: its usage text or its version, asked
// for by a command line of one argument of its own.
#pragma once

#include <optional>
#include <string_view>

#include "common/os.h"

// When the command line is exactly one argument, --help, -h or -? (print `usage`) or --version
// (print "<name> (filebase) <version>"), writes the answer to the console and returns the
// result of writing it out (0, or the code of a console that cannot be written); nothing else is
// opened or changed. Returns nothing for every other command line and leaves its arguments as
// they are.
std::optional<ReturnCode> AnswerAbout(int argc, char** argv, const char* name,
                                      std::string_view usage);
