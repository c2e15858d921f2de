// Drive paths of the original platform.
#pragma once

// Whether `path` is on a drive: it starts with an ASCII letter and ':' ("F:\rest", "f:rest"), and
// so is taken below the drive's directory in the drive map, never from the current directory.
// Looks at no more than the first two bytes: no system call, and the drive map is not read.
bool DosIsDrivePath(const char* path);
