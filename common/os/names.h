// Names of files: removal, moves, and copies of data.
#pragma once

#include <cstdint>

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"

enum class CopySide { kNone, kSource, kTarget };

// Removes the file `path`.
ReturnCode DosDelete(const char* path);

// Removes `path` only when it names, exactly as written (no case matching, no link followed), a
// regular file: for a file that the caller made itself under a name of its own. Anything else of
// that name stays, with kErrorAccessDenied; kErrorFileNotFound when nothing has the name.
ReturnCode DosDeleteOwnFile(const char* path);

// Removes the name of `place` when, exactly as written, it names a regular file (see
// DosDeleteOwnFile).
ReturnCode DosDeleteOwnAt(const HPlace& place);

// Renames the file at `from` to `to`, both places (of one file system), and then syncs the
// directory of `to`, so that the rename outlasts a crash. With `replace` an existing `to` is
// replaced atomically (at every moment `to` names the old or the new file); without it the
// rename is refused with kErrorFileExists while anything has the name `to`, as written, and
// never replaces it. Returns the rename's result: 0 means `to` now names the file. A file that is
// to replace another must have been synced by the caller before.
ReturnCode DosMoveAt(const HPlace& from, const HPlace& to, bool replace = true);

// Copies the first `size` bytes of the open file `source` into the open file `target`, which is
// empty, both from their start (in the kernel where it can): only the source's data, so that its
// holes stay holes in the target. Returns 0 once every byte is written (not yet
// synced); else the failure code (kErrorHandleEof for a source that ended sooner), with `failed`,
// when given, telling which of the two files failed.
ReturnCode DosCopyData(HFile* source, HFile* target, uint64_t size, CopySide* failed = nullptr);

// Whether the open file of `size` bytes has a hole before its end: a range that was never
// written, which reads as zeros but holds nothing on the disk (lseek's SEEK_HOLE finds one below
// `size`). A file system that keeps no holes shows none. Returns 0 with `*holes` set, or the
// failure code.
ReturnCode DosQueryHoles(HFile* handle, uint64_t size, bool* holes);
