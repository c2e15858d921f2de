// Scratch files (scratch.cpp): a new version of a file is written under a name of its own beside
// the file it replaces, and renamed over it only when complete. The rebuilt index, maxfiles.old,
// request.idx and the duplicate report all take their scratch names here.
#pragma once

#include <string>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"
#include "common/support/replace.h"

// Creates, in the directory of `beside`, the file that a new version is written to, under a name
// that no file has yet: the first free of kScratchPrefix and two of kScratchDigits, in that order,
// created exclusively and with no permission bits until its writer gives it its own. With
// `takeLeft`, a regular file of one of these names, exactly as written, is one that a run killed
// or cut off by a power loss left: it is removed and its name taken (the caller holds what every
// run holds while it has a scratch file there, so no running zub owns it). Anything else of these
// names (a directory, a link, a name in another case) stays untouched. A new file that a missing
// files.dat's path finds is given up again, and the next name tried. Returns 0 with `file` open
// and `scratch` its place, or the failure code.
ReturnCode CreateScratchAt(const HPlace& beside, bool takeLeft, HFile* file, HPlace* scratch);

// The same, through the replace protocol's creation at the first free name: `made` tells the
// open file, its place and its identity.
ReturnCode CreateScratchFile(const HPlace& beside, bool takeLeft, Replacement::NewFile* made);

// CreateScratchFile in the current directory (the board's), taking left files.
ReturnCode CreateScratch(Replacement::NewFile* made);

// Removes the scratch files that a run killed or cut off by a power loss left in the current
// directory, from the first name on as far as they go (scratch files take the first free names,
// so they stand there). The caller holds what CreateScratch's callers hold.
void RemoveLeftScratch();
