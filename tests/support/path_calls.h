// A copy and a move of files named by path, for the tests of the service layer: the layer's
// services on places (DosResolve, DosCopyFrom, DosMoveAt), reached from paths as any caller
// reaches them.
#pragma once

#include "common/os/os.h"

// Copies `source` to `target` (DosCopyFrom). Without `replace` an existing target, in any case,
// is refused (kErrorAccessDenied). The source is opened first: until it is, the target is neither
// created nor changed. `failed`, when given, tells which of the two files a failure concerned.
ReturnCode CopyByPath(const char* source, const char* target, bool replace,
                      CopySide* failed = nullptr);

// Renames `from` to `to`, replacing `to` (DosMoveAt). The source's case is matched as an open
// would; the target takes its name as written unless an entry of another case is there, which it
// replaces.
ReturnCode MoveByPath(const char* from, const char* to);
