// The effect's entry in the audio engine's list of processing objects:
// HKEY_CLASSES_ROOT\AudioEngine\AudioProcessingObjects\{clsid} with the values of its
// registration record.
#pragma once

#include "platform/audio_engine.h"

inline constexpr const WCHAR* kApoListPath = WIDE("AudioEngine\\AudioProcessingObjects");

// Writes the entry of `properties` afresh (the old key is deleted first when it has no
// subkeys). The first failing write ends it; what was written before stays.
HRESULT RegisterApo(const APO_REG_PROPERTIES* properties);
// Removes the entry of `clsid`; 0x80070002 when it does not exist.
HRESULT UnregisterApo(REFCLSID clsid);
