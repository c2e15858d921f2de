// The Linux paths of places and of the current directory.
#pragma once

#include <cstddef>
#include <string>

#include "common/os/codes.h"
#include "common/os/places.h"

// The absolute Linux path of `place`, for a message that names it: the path under which the
// kernel knows the directory the place holds (whatever links and case matches the walk passed),
// '/', and the place's name as it stands (as written, or as a service matched it). Returns 0, or
// the failure code: kErrorInvalidParameter for a place not found, kErrorPathNotFound for a
// directory that was removed or lies outside the process's root.
ReturnCode DosQueryPlacePath(const HPlace& place, std::string* path);

// The current directory as an absolute Linux path, into `buffer` of `size` bytes with its ending
// zero byte: for a message that names it. Returns 0, kErrorFilenameExceedRange when `buffer` is
// too small, or the failure code (the directory was removed, or one above it cannot be read).
ReturnCode DosQueryCurrentDir(char* buffer, size_t size);
