// A copy and a move of files named by path, for the tests of the service layer: the layer's
// services on places (DosResolve, DosOpenAt, DosCopyData, DosMoveAt), reached from paths as any
// caller reaches them.
#pragma once

#include "common/os/os.h"

// Copies every byte of the open file `source` to the file at `target`, created or emptied
// (OpenMode::kCreateReplace), which takes the source's permission bits before a byte is in it,
// and keeps its holes (DosCopyData). Returns 0 only when the target holds the whole source and is
// synced; a target the copy created is removed again when it fails. `written` receives the
// target's identity, `failed` which of the two files a failure concerned.
ReturnCode CopyToPlace(HFile* source, HPlace* target, FileIdentity* written,
                       CopySide* failed = nullptr);

// Copies `source` to `target` (CopyToPlace). Without `replace` an existing target, in any case,
// is refused (kErrorAccessDenied). The source is opened first: until it is, the target is neither
// created nor changed. `failed`, when given, tells which of the two files a failure concerned.
ReturnCode CopyByPath(const char* source, const char* target, bool replace,
                      CopySide* failed = nullptr);

// Renames `from` to `to`, replacing `to` (DosMoveAt). The source's case is matched as an open
// would; the target takes its name as written unless an entry of another case is there, which it
// replaces.
ReturnCode MoveByPath(const char* from, const char* to);
