// Helpers shared by the files of the service layer; not for the programs.
#pragma once

#include <string>

#include "common/os.h"

// The return code for a failed call's errno.
ReturnCode ErrnoToCode(int err);

// `path` itself when it exists as written; otherwise each component that does not exist as
// written replaced by the entry of its directory that matches it but for the case of ASCII
// letters. Components that match nothing, and all after them, stay as written. With
// `knownMissing` the caller has just failed to find `path` as written, and it is not looked up
// again. `parentFound`, when given, tells whether the directory of the result exists.
std::string ResolvePath(const char* path, bool knownMissing = false, bool* parentFound = nullptr);
