/*
 * Keeps one module-wide counter that is raised, lowered and read by interlocked operations alone.
 */
#include "apo/host/module_lock.h"

namespace {
volatile LONG moduleLockCount = 0;  // see module_lock.h
}  // namespace

void LockModule() { InterlockedIncrement(&moduleLockCount); }

void UnlockModule() { InterlockedDecrement(&moduleLockCount); }

// Exchanging 0 for 0 changes nothing and returns the current value as an interlocked read.
LONG ModuleLockCount() { return InterlockedCompareExchange(&moduleLockCount, 0, 0); }
