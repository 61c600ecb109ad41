// The interface through which a registry key watcher tells its listeners that the watched key
// changed.
#pragma once

#include "platform/registry.h"

class KeyChangeListener {
 public:
  virtual ~KeyChangeListener() = default;
  // `key` is an open KEY_READ handle of the watched key; it stays the caller's and must not be
  // closed or kept. Called on the watcher's apply thread (or by ApplyNow on its caller's thread),
  // never twice at a time for one watcher.
  virtual void OnKeyChanged(HKEY key) = 0;
  // The watcher's first pass once its notification is armed, with no change of its own to report:
  // a change made before the arming fired nothing, so the key is handed over to catch up with it.
  // A listener that reports on every pass reports here only what differs from its last report.
  virtual void OnKeyCaughtUp(HKEY key) { OnKeyChanged(key); }
};
