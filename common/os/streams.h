// The standard streams: kept open, and written to.
#pragma once

#include <cstddef>

#include "common/os/codes.h"

// Makes sure that descriptors 0, 1 and 2 are open, so that no file the process opens later gets
// one of them and receives what is meant for a standard stream: each one that is closed is
// opened on /dev/null. Returns the set of those that were closed (bit n for descriptor n).
unsigned DosOpenStandardStreams();

// Whether the standard stream `stream` (1 output, 2 error) is a terminal.
bool DosIsTerminal(int stream);

// Writes all `count` bytes at `buffer` to the standard stream `stream` (1 or 2), going on after a
// write that was interrupted or took only a part. Returns 0 once every byte is written; else the
// failure code (kErrorWriteFault for a write that took nothing).
ReturnCode DosWriteStream(int stream, const void* buffer, size_t count);
