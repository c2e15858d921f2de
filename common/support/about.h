// What a program says about itself instead of running: its usage text or its version, and the
// refusal of a long option it does not know, all before anything is opened.
#pragma once

#include <optional>
#include <string_view>

#include "common/os/codes.h"

// Looks at the command line before a run. --help or --version among the arguments, wherever
// they stand (the first of them counts), and -h or -? as the only argument: writes the answer
// (`usage`, or "<name> (filebase) <version>") to the console and returns the result of writing
// it out (0, or the code of a console that cannot be written). Any other argument that begins
// with "--" is an option that does not exist: "<name>: unknown option '<arg>'" and `hint` go
// to standard error, and kErrorInvalidParameter is returned. In each of these cases nothing
// else is opened or changed. Returns nothing for every other command line and leaves its
// arguments as they are.
std::optional<ReturnCode> AnswerAbout(int argc, char** argv, const char* name,
                                      std::string_view usage, std::string_view hint);

// The version of the programs, "<major>.<minor>.<patch>", from the build.
const char* FilebaseVersion();
