// What a program says about itself instead of running: its usage text or its version, asked
// for by a command line of one argument of its own.
#pragma once

#include <string_view>

// When the command line is exactly one argument, --help, -h or -? (print `usage`) or --version
// (print "<name> (filebase) <version>"), writes the answer to the console stream and returns
// true; nothing else is opened or changed. Returns false for every other command line and
// leaves its arguments as they are.
bool AnswerAbout(int argc, char** argv, const char* name, std::string_view usage);
