// tarvok preset extract: each channel's filter for each rate of a preset written as a one-channel
// 32-bit float WAV file, 1.0 being the convolver's unit gain, so that filters can be looked at and
// reused (the built-in example's too).
#pragma once

#include <string>

namespace tarvok {

// Writes FOLDER/channelC-RATE.wav for every stored filter of `presetFile` (empty: the built-in
// example preset), making the folder when missing, and says what it wrote and skipped. Throws
// Failure (the preset cannot be read or is invalid, the folder or a file cannot be written).
void ExtractPresetFilters(const std::string& presetFile, const std::string& folder);

}  // namespace tarvok
