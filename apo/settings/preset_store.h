// Where presets are stored: the registry value "Default" of the Presets key, or a byte-vector
// property of the endpoint's effect property store. Read once, while the effect initialises.
#pragma once

#include "apo/settings/preset.h"
#include "platform/com.h"

// The Presets key under HKEY_LOCAL_MACHINE and its value that holds the stored preset.
inline constexpr const WCHAR* kPresetsKeyPath = WIDE("Software\\Mirelund\\TARVOKAPO\\Presets");
inline constexpr const WCHAR* kDefaultPresetValueName = WIDE("Default");

// The effect's own preset property in the endpoint effect property store.
inline constexpr GUID kPresetPropertySet = {
    0x321916E4, 0x8CCB, 0x47BD, {0x93, 0x0B, 0x3F, 0xAA, 0x1E, 0x51, 0x74, 0x90}};
inline constexpr PROPERTYKEY kPresetPropertyKey = {kPresetPropertySet, 0};

// Parses the registry value "Default" into `preset`. True when a REG_BINARY value was read,
// whether or not it parsed; false when the key or value is missing or of another type.
bool ReadDefaultPreset(Preset& preset);

// Parses the preset property of `effectProperties` into `preset`. True when a byte vector was
// found and parsed, whether or not it was valid; false with no store or no byte vector.
bool ReadEndpointPreset(Preset& preset, IPropertyStore* effectProperties);
