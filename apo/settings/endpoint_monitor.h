// Watches the endpoint's effect-property key for the two status values that decide whether the
// effect may process: the speaker mode (must be 1) and the bypass request (1 suppresses).
//
// Threading: EndpointMonitor is used by its owner's thread only. Its watcher calls the value
// watchers first on the owner's thread (Start's synchronous report), then on the watcher's
// apply thread; the value watchers keep no state between calls, and the flag listener does its
// own synchronisation.
#pragma once

#include <memory>
#include <string>

#include "apo/settings/key_change_listener.h"
#include "apo/settings/property_key_name.h"
#include "apo/settings/registry_key_watcher.h"
#include "apo/settings/registry_layout.h"
#include "platform/com.h"
#include "platform/registry.h"

class EndpointFlagListener {
 public:
  virtual ~EndpointFlagListener() = default;
  virtual void OnFlagChanged(bool flag) = 0;
};

// Reads one status value from the effect-property key and reports it as a flag, once per call.
class EndpointValueWatcher : public KeyChangeListener {
 public:
  const WideString& ValueName() const { return valueName; }

  // Every pass reports the value's flag; a catch-up pass only a flag that differs from the last
  // one reported.
  void OnKeyChanged(HKEY key) final { Report(key, false); }
  void OnKeyCaughtUp(HKEY key) final { Report(key, true); }

 protected:
  EndpointValueWatcher(EndpointFlagListener* listener, const PROPERTYKEY& key);
  // The value as a 32-bit number; 0 when the query fails (absent, or more than four bytes).
  // Data of another registry type with at most four bytes is taken little-endian, high bytes 0.
  DWORD ReadValue(HKEY key) const;
  // The flag the listener is told for `value`.
  virtual bool FlagFor(DWORD value) const = 0;

  EndpointFlagListener* const listener;  // the engine's listener for this value; not owned
  WideString valueName;                  // registry value name of the property key

 private:
  void Report(HKEY key, bool onlyChanged);

  int lastReported = -1;  // the last flag reported (0 or 1), -1 none; the watcher's passes only
};

// Speaker mode: reports true when the value is not 1 (processing not allowed).
class SpeakerModeWatcher final : public EndpointValueWatcher {
 public:
  explicit SpeakerModeWatcher(EndpointFlagListener* listener);

 protected:
  bool FlagFor(DWORD value) const override { return value != kSpeakerModeAllowing; }
};

// Bypass request: reports true when the value is 1.
class BypassRequestWatcher final : public EndpointValueWatcher {
 public:
  explicit BypassRequestWatcher(EndpointFlagListener* listener);

 protected:
  bool FlagFor(DWORD value) const override { return value == kBypassRequested; }
};

class EndpointMonitor {
 public:
  // Creates the watcher of the endpoint's effect property store key (EndpointFxPropertiesKeyPath)
  // named by the last braced part of `deviceId`; no watcher when the id has no "{" or ends in it.
  EndpointMonitor(const WideString& deviceId, float quietPeriod);
  ~EndpointMonitor();  // stops and destroys the watcher

  EndpointMonitor(const EndpointMonitor&) = delete;
  EndpointMonitor& operator=(const EndpointMonitor&) = delete;

  // Forwarded to the watcher; nothing without one. Before Start.
  void AddListener(KeyChangeListener* listener);
  // Reports the current values once on the calling thread, then starts the watcher's threads.
  void Start();

  bool HasWatcher() const { return watcher != nullptr; }
  // The watched key path under HKEY_LOCAL_MACHINE, empty without a watcher.
  WideString WatchedKeyPath() const;

 private:
  std::unique_ptr<RegistryKeyWatcher> watcher;  // watcher of the effect-property key, or none
};
