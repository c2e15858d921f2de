// Stops asked by a signal.
#pragma once

#include "common/os/codes.h"

// Makes SIGTERM, SIGINT and SIGHUP ask the program to stop instead of ending it: the first of
// them is noted, and the program ends its run at a point of its own choosing (DosStopSignal); a
// second one of any of them ends the process at once, as if none had been caught, unless it is
// the first one delivered again (the same signal from the same sender within 0.1 s). A signal that
// was ignored when the program started (nohup) stays ignored. SIGIO and the others are left as
// they are. Returns 0, or the code of a handler that could not be set.
ReturnCode DosCatchStopSignals();

// The signal that asked the program to stop, or 0 while none did. Any thread may ask; a load.
int DosStopSignal();

// The name of a stop signal ("SIGTERM", "SIGINT", "SIGHUP"), or "signal" for another number.
const char* DosSignalName(int signal);
