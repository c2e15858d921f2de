// The whole service layer at once: every section's header.
#pragma once

#include "common/os/codes.h"
#include "common/os/drives.h"
#include "common/os/files.h"
#include "common/os/identity.h"
#include "common/os/locks.h"
#include "common/os/names.h"
#include "common/os/paths.h"
#include "common/os/places.h"
#include "common/os/signals.h"
#include "common/os/streams.h"
#include "common/os/system.h"
#include "common/os/threads.h"
#include "common/os/writers.h"
