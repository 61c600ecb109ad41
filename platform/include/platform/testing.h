// Controls of the stand-in platform that tests and the tool use: fault injection, the real-time
// watch, the standard enhancements effect's behaviour. On Windows only the real-time memory's
// controls exist, since that allocator is ours there too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/audio_engine.h"
#include "platform/registry.h"

namespace platform::testing {

// ---- Real-time memory ------------------------------------------------------------------------

// Fails the n-th AERT_Allocate call from now (1 = the next one) with `error`; 0 disarms.
void FailRealtimeAllocation(long nth, HRESULT error = E_OUTOFMEMORY);
// AERT_Allocate calls so far, and blocks handed out and not yet returned.
long RealtimeAllocationCount();
long LiveRealtimeBlocks();

// ---- The real-time watch's record ----------------------------------------------------------

// Below the layer: what the calling thread did between its last BeginRealtimeWatch and
// EndRealtimeWatch, as the system sees it (watched on Linux only; the record exists everywhere so
// that reports of it read alike). Page faults and allocations (the C allocator, or the
// sanitizer's allocator in sanitizer builds) are counted on any thread; system calls only on a
// thread that has installed the system-call trap.
struct RealtimeWindow {
  bool trapped = false;            // system calls were trapped (else they were not seen)
  long systemCalls = 0;            // made by anything but a sanitizer runtime
  long sanitizerSystemCalls = 0;   // made by a sanitizer runtime itself
  long lastSystemCall = -1;        // number of the last of systemCalls, or -1
  long allocations = 0;            // allocator calls (allocations, reallocations and frees)
  long minorFaults = 0;
  long majorFaults = 0;

  // Adds up the counts of several windows; the last system call is the later window's.
  RealtimeWindow& operator+=(const RealtimeWindow& later) {
    systemCalls += later.systemCalls;
    sanitizerSystemCalls += later.sanitizerSystemCalls;
    if (later.lastSystemCall >= 0) lastSystemCall = later.lastSystemCall;
    allocations += later.allocations;
    minorFaults += later.minorFaults;
    majorFaults += later.majorFaults;
    return *this;
  }
};

#if !defined(_WIN32)
// ---- Kernel objects --------------------------------------------------------------------------

// Fails the n-th CreateThread / CreateEventW / CreateMutexW call from now (1 = the next one);
// 0 disarms. The failing call returns null and sets ERROR_NOT_ENOUGH_MEMORY.
void FailThreadCreation(long nth);
void FailEventCreation(long nth);
void FailMutexCreation(long nth);
// Threads created through CreateThread that have not ended yet.
long LiveThreads();

// ---- Registry --------------------------------------------------------------------------------

// Fails the n-th RegSetValueExW call from now (1 = the next one) with ERROR_ACCESS_DENIED, writing
// nothing; 0 disarms.
void FailRegistryValueWrite(long nth);

// Gives the existing key at `path` under `root` an access list that grants this process only
// `granted` (e.g. KEY_READ | KEY_SET_VALUE, as the system's device keys grant administrators):
// opening it for more, making a subkey below it without KEY_CREATE_SUB_KEY, or deleting it without
// DELETE is refused with ERROR_ACCESS_DENIED, except through REG_OPTION_BACKUP_RESTORE with the
// privileges enabled. Keys made below it later inherit the list. False when the key is missing.
bool RestrictRegistryKey(HKEY root, const WCHAR* path, REGSAM granted);

// ---- Privileges ---------------------------------------------------------------------------------

// Whether the process's token holds the backup and restore privileges (an administrator's does,
// disabled until AdjustTokenPrivileges enables them; the default), and disables both.
void SetBackupRestorePrivilegesHeld(bool held);
// Whether both are enabled now.
bool BackupRestorePrivilegesEnabled();

// ---- Real-time watch ------------------------------------------------------------------------
// While a thread is watched, every call it makes into the layer that the real-time path must
// never make (AERT_Allocate/AERT_Free, task memory, waits, mutexes, critical sections, events,
// threads, Sleep, registry, COM activation) is counted as a violation. Interlocked operations,
// the performance counter and _controlfp_s are allowed.
void BeginRealtimeWatch();  // watches the calling thread
void EndRealtimeWatch();
long RealtimeViolations();             // total since the last reset, all threads
const char* LastRealtimeViolation();   // name of the last offending call, or ""
void ResetRealtimeViolations();
bool IsRealtimeWatched();              // the calling thread is watched

RealtimeWindow LastRealtimeWindow();
// Sends every later system call of the calling thread, for the rest of its life, through a
// handler that counts it inside watch windows and then performs it (Linux x86-64). Only for
// threads made to run the real-time path. False when not available (another system, or a
// ThreadSanitizer build, whose runtime wraps signal handlers).
bool InstallSystemCallTrap();
// System calls of the calling thread that went through the trap's handler so far, inside watch
// windows or not (what the trap itself costs the thread), but those a sanitizer runtime made; 0
// on a thread without the trap.
long TrappedSystemCalls();

// ---- Standard enhancements effect -----------------------------------------------------------
// The stand-in is a pass-through processing object: it copies its input buffer to its output
// buffer times `gain`, and reports `latency` from GetLatency.
struct StandardEffectBehaviour {
  bool registered = true;       // false: CoCreateInstance gives REGDB_E_CLASSNOTREG
  HRESULT initializeResult = S_OK;
  HRESULT lockResult = S_OK;
  HRESULT unlockResult = S_OK;
  float gain = 1.0f;
  HNSTIME latency = 0;
  // What APOProcess writes into the output connection's u32ValidFrameCount / u32BufferFlags.
  bool scribbleOutputProperties = false;
};
void SetStandardEffectBehaviour(const StandardEffectBehaviour& behaviour);
StandardEffectBehaviour GetStandardEffectBehaviour();
struct StandardEffectCalls {
  long created, initialize, lock, unlock, process, getLatency, live;
};
StandardEffectCalls GetStandardEffectCalls();
void ResetStandardEffect();  // default behaviour, counters to 0 (live objects stay counted)

// ---- Registry observation --------------------------------------------------------------------

// Change-notification registrations (RegNotifyChangeKeyValue) that a write of a value of the key
// at `path` under `root` would fire now: the key's own with REG_NOTIFY_CHANGE_LAST_SET and the
// subtree registrations of the keys above it. 0 when the key does not exist. A registration fires
// once, so this tells whether a watcher has re-armed since the last write.
long ArmedValueNotifications(HKEY root, const WCHAR* path);
#endif  // !_WIN32

}  // namespace platform::testing
