// Builds a stored preset from impulse-response files: what `tarvok preset build` does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

struct ImpulseResponseFile {
  uint32_t sampleRate = 0;  // the rate the response is for
  std::string path;         // a one-channel audio file at that rate
};

struct ChannelRecipe {
  int channel = 0;                          // output channel index, 0..255
  double gainDb = 0.0;                      // -12..+12
  bool bypass = false;                      // the channel gets no filter
  std::vector<ImpulseResponseFile> filters; // one per rate, at least one
};

struct PresetRecipe {
  double masterDb = 0.0;             // -12..0
  std::vector<ChannelRecipe> channels; // in the order given
  bool fit = false;                  // cut or pad responses that are not 1024 taps long
};

// Checks the ranges and the grouping; throws UsageError.
void ValidatePresetRecipe(const PresetRecipe& recipe);

// Reads every response (a tap of 1.0 is unit gain), fits it when asked (printing a note to stderr
// for each one changed) and writes the stored form. Throws Failure naming the file for an
// unreadable response, one with more than one channel or another sample rate, a length other than
// 1024 without --fit, or a tap beyond the 24-bit range.
std::vector<unsigned char> BuildPreset(const PresetRecipe& recipe);

}  // namespace tarvok
