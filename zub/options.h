// The command line of zub (options.cpp).
#pragma once

#include <optional>

#include "common/os/codes.h"

// --help or --version anywhere, or a lone -h or -?, is answered on the console instead of a
// run, and any other --option refused on standard error (an answer: the run ends there, having
// touched nothing; 0, kErrorInvalidParameter for the refusal, or the code of a console that
// cannot be written).
std::optional<ReturnCode> AnswerHelpOrVersion(int argc, char** argv);

// Reads -D and -L from a command line of one or two arguments into the run state's options,
// upper-casing each argument in place first.
void ParseOptions(int argc, char** argv);
