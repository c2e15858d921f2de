// Helpers shared by the files of the service layer; not for the programs.
#pragma once

#include <string>

#include "common/os.h"

// The return code for a failed call's errno.
ReturnCode ErrnoToCode(int err);

// `path` itself when it exists as written; otherwise each component that does not exist as
// written replaced by the entry of its directory that matches it but for the case of ASCII
// letters. Components that match nothing, and all after them, stay as written.
std::string ResolvePath(const char* path);
