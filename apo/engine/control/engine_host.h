// What the processing engine needs from the effect object that owns it.
#pragma once

#include "platform/win32.h"

class Preset;

class EngineHost {
 public:
  // The effect's preset; owned by the effect and alive as long as the engine. Read only while a
  // slot is built, on control threads.
  virtual Preset* GetPreset() = 0;
  // Frames per second of the last output format the effect accepted, 0 before any. Builds use
  // it only while no stream is locked (a lock hands the engine its format).
  virtual UINT32 GetSampleRate() = 0;

 protected:
  ~EngineHost() = default;
};
