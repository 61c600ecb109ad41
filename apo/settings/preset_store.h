// Where presets are stored: the stored preset value of the presets key, or a byte-vector
// property of the endpoint's effect property store. Read once, while the effect initialises.
#pragma once

#include "apo/settings/preset.h"
#include "apo/settings/registry_layout.h"
#include "platform/com.h"

// Parses the stored preset value (kDefaultPresetValue) into `preset`. True when a REG_BINARY value was read,
// whether or not it parsed; false when the key or value is missing or of another type.
bool ReadDefaultPreset(Preset& preset);

// Parses the preset property of `effectProperties` into `preset`. True when a byte vector was
// found and parsed, whether or not it was valid; false with no store or no byte vector.
bool ReadEndpointPreset(Preset& preset, IPropertyStore* effectProperties);

// Reads the preset the effect loads: from the first place of kPresetLookupOrder that holds one.
// False when none does (`preset` is then as it was).
bool ReadEffectPreset(Preset& preset, IPropertyStore* effectProperties);
