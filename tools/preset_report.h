// What the effect will make of a stored preset: parsed with the effect's own parser, described
// channel by channel and rate by rate, and, when the parser refuses it, where in the bytes the
// fault lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apo/settings/preset.h"
#include "tools/filter_provenance.h"

namespace tarvok {

// Where the stored form stops being a valid preset.
struct PresetFault {
  size_t offset = 0;   // byte offset of the field or chunk that is wrong
  std::string reason;  // what is wrong there
};

// Walks the stored form as the parser does and names the first fault; `consumed` receives the
// bytes a valid preset occupies (the rest is ignored by the effect). Returns false when valid.
bool LocatePresetFault(const std::vector<unsigned char>& bytes, PresetFault* fault, size_t* consumed);

// How the effect filters one channel of a stream at `streamRate`.
struct ChannelUse {
  bool filtered = false;         // a usable 1024-tap filter is loaded
  bool noFilterForRate = false;  // the channel would be filtered but has no filter for the design rate
  uint32_t designRate = 0;       // the rate whose taps are used (96000 for 192000 streams)
  std::string text;              // e.g. "filtered with the 48000 Hz taps", "gain only (-6.00 dB): bypassed"
};
ChannelUse DescribeChannelUse(const Preset& preset, int channel, uint32_t streamRate);

// The stream rates `preset show` describes: the common rates the effect runs at. Any other rate
// finds a filter only if the preset has one for exactly that rate.
inline constexpr uint32_t kShownStreamRates[] = {8000,  11025, 16000, 22050,  32000,  44100,
                                                 48000, 88200, 96000, 176400, 192000, 384000};

// A valid preset whose last channel's filter list ends at bytes that begin a filter chunk which
// does not fit: the effect's parser stops the list there without a word, so a file cut short in
// its last filter still parses. Returns false for a preset without such a tail.
struct PresetTruncation {
  size_t offset = 0;    // where the cut filter chunk starts
  std::string reason;   // what is missing
};
bool FindTruncatedLastFilter(const std::vector<unsigned char>& bytes, PresetTruncation* truncation);

// A filter chunk is usable when it holds 1024 taps in the 24-bit format.
bool IsUsableFilter(const FilterData& filter);

// dB of a gain code over its range.
double ChannelGainDb(uint32_t code);
double MasterGainDb(uint32_t code);

// The text `preset show` prints for a valid preset.
// `truncation` is null for a preset that is not cut short.
std::string PresetText(const Preset& preset, size_t storedBytes, size_t consumedBytes,
                       const PresetTruncation* truncation = nullptr);
// The same as JSON; `sources`, when given, is the build's note of where the filters came from
// (key "sources": null when the preset carries none).
std::string PresetJson(const Preset& preset, size_t storedBytes, size_t consumedBytes,
                       const PresetTruncation* truncation = nullptr,
                       const std::optional<std::vector<FilterSource>>* sources = nullptr);

}  // namespace tarvok
