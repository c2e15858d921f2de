// The files that no output of the run may be, and the opens of the run's outputs (outputs.cpp).
#pragma once

#include "common/os/codes.h"
#include "common/os/files.h"
#include "common/os/places.h"

// Learns the identities of area.dat, maxfiles.idx, maxfiles.old, request.idx and every
// files.dat that the area table names: one query each, before the first output is opened.
void ProtectBaseFiles();

// Adds an output of the run to the files that no later output may be.
void ProtectOutput(const FileIdentity& identity);
// A protected file was replaced by a rename: `now` takes the place of `old`, whose inode is
// free for the next file created.
void ProtectReplaced(const FileIdentity& old, const FileIdentity& now);

// Whether the file `identity`, which the run has just created, is one of the base's files: one
// that was missing and whose path finds the new file now (another case of its name, say).
// `self`: the fixed output being created (maxfiles.old), which may be the file its own name
// finds.
bool IsMissingBaseFile(const FileIdentity& identity, const char* self = nullptr);

// Whether the existing file `path` may be written as an output (as the fixed output `self`,
// when given): 0 when it is missing or is no file of the base and no other output;
// kErrorAccessDenied when it is one; or the code of a query that failed (what cannot be asked
// is not written).
ReturnCode CheckOutputPath(const char* path, const char* self = nullptr);

// Whether `identity` is a protected file other than the fixed output `self`.
bool IsTaken(const FileIdentity& identity, const char* self);

// The status an output of the run is given: maxfiles.idx's permission bits, without execute or
// set-ID bits, and its group; the owner keeps reading and writing it (the next run replaces it).
// Without maxfiles.idx's status, the file's own owner and group with the owner's bits alone.
ReturnCode OutputStatus(HFile* file, FileStatus* status);

// Gives an output the run made the permission bits and group of `status` (maxfiles.idx's);
// where the running user is not in that group, the file keeps its own group, which gets no
// bits. Returns 0, or the failure code.
ReturnCode GiveOutputStatus(HFile* file, FileStatus status);

// Opens `path` in `mode` as one of the run's outputs (request.idx, the run log, the report),
// unless it is one of the base's own files or another output: such a path is refused with
// kErrorAccessDenied, and a file that the open created for it is removed again. Returns 0 with
// `file` open and `identity` set, or the failure code with `file` not open. Reads the protected
// files only: the report writer's thread opens its report here while the main thread waits.
ReturnCode OpenOutput(const char* path, OpenMode mode, HFile* file, FileIdentity* identity,
                      const char* self = nullptr);
