// Builds a stored preset from impulse-response files: what `tarvok preset build` does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apo/settings/preset_plan.h"
#include "tools/preset/filter_provenance.h"

namespace tarvok {

struct ImpulseResponseFile {
  uint32_t sampleRate = 0;  // the rate the response is for: any, but 192000 needs --force
  std::string path;         // a one-channel audio file at that rate
  std::string option = "--filter";  // how it was given, for messages (--ir is the older name)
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
  bool fit = false;                  // accepted for old command lines: every length is fitted now
  bool fillRates = false;            // make the filters of kFilterRates that were not given
  bool force = false;                // store a response for a rate the effect never loads, with a warning
};

// The rates a stream commonly runs at whose filters --fill-rates makes. 192000 is not among them:
// the effect runs such streams with the 96000 filter (its first 512 taps on even positions).
inline constexpr uint32_t kFilterRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 176400};
// The one rate whose filter the effect never loads: its streams take another rate's.
inline constexpr uint32_t kNeverLoadedRate = kSpreadStreamRate;

// A response already in memory, with where it came from.
struct GivenResponse {
  uint32_t rate = 0;         // frames per second
  std::vector<double> taps;  // any length; 1.0 is unit gain
  std::string where;         // the file (or argument) it came from, for messages
  std::string source;        // what `preset show` says about it, e.g. "given (left.wav)"
};

struct ChannelResponses {
  int channel = 0;                       // output channel index
  double gainDb = 0.0;                   // -12..+12
  bool bypass = false;                   // the channel gets no filter
  std::vector<GivenResponse> responses;  // at least one, rates distinct
};

// Checks the ranges and the grouping; throws UsageError.
void ValidatePresetRecipe(const PresetRecipe& recipe);

// Reads every response (a tap of 1.0 is unit gain) and assembles the preset (below). Throws
// Failure naming the file for an unreadable response, one with more than one channel or a rate
// other than the one it is given for.
std::vector<unsigned char> BuildPreset(const PresetRecipe& recipe);

// The stored form of the channels: a response for 192000 is refused (UsageError naming the rule)
// unless `force`, which warns instead; with `fillRates` each rate of kFilterRates not given is
// resampled from the nearest given rate; every response is then fitted to 1024 taps (a note on
// stderr for each one changed) and quantised (Failure for a tap beyond the 24-bit range). A
// provenance chunk after the channels says where each filter came from.
std::vector<unsigned char> AssemblePreset(double masterDb, const std::vector<ChannelResponses>& channels,
                                          bool fillRates, bool force);

}  // namespace tarvok
