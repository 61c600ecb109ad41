// The module's lock count: everything that keeps the module loaded (living effect objects,
// LockServer(TRUE) calls not yet undone, client references to the class factory). Changed only
// by interlocked operations; any thread.
#pragma once

#include "platform/win32.h"

void LockModule();
void UnlockModule();
LONG ModuleLockCount();
