// What the effect will make of a stored preset, as the effect's own parser and plan say: the
// records with the byte offsets they were found at, how each channel is served rate by rate and
// why a channel passes through, and, when the parser refuses the bytes, where and why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apo/settings/preset.h"
#include "tools/preset/filter_provenance.h"

namespace tarvok {

// Parses with the effect's parser; an invalid preset is a Failure naming `where`, the offset and
// the reason ("WHERE: not a valid preset: at offset N, REASON").
Preset ParsePresetOrFail(const std::vector<unsigned char>& bytes, const std::string& where);

// The parser's fault as text: "at offset N, REASON".
std::string PresetFaultText(const PresetFault& fault);
// Why a filter chunk the parser stopped at is not one, e.g. "filter chunk declares 3072 sample
// bytes, only 2972 follow".
std::string FilterStopText(const ChunkStop& stop);

// How the effect filters one channel of a stream at `streamRate`, read from the preset's plan.
struct ChannelUse {
  bool filtered = false;         // a usable 1024-tap filter is loaded
  bool noFilterForRate = false;  // the channel would be filtered but has no filter for the design rate
  uint32_t designRate = 0;       // the rate whose taps are used (96000 for 192000 streams)
  std::string reason;            // a short stable name of the plan's answer, e.g. "loaded", "bypassed"
  std::optional<size_t> offset;  // the chunk that decides: the filter, else the channel record
  std::string where;             // that chunk in words, e.g. "filter at offset 26", or ""
  std::string text;              // e.g. "filtered with the 48000 Hz taps", "gain only (-6.00 dB): bypassed"
};
ChannelUse DescribeChannelUse(const Preset& preset, int channel, uint32_t streamRate);

// The stream rates `preset show` describes: the common rates the effect runs at. Any other rate
// finds a filter only if the preset has one for exactly that rate.
inline constexpr uint32_t kShownStreamRates[] = {8000,  11025, 16000, 22050,  32000,  44100,
                                                 48000, 88200, 96000, 176400, 192000, 384000};

// The taps of the channel's filter for `rate`, read with the effect's own loader (the first filter
// for the rate, as the effect takes it), 1.0 being unity gain; empty when it loads none.
std::vector<double> ChannelFilterTaps(const Preset& preset, int channel, uint32_t rate);

// dB of a gain code over its range.
double ChannelGainDb(uint32_t code);
double MasterGainDb(uint32_t code);

// The text `preset show` prints for a valid preset of `storedBytes` bytes; `trailingIsNote`: the
// bytes after the channels are the build's note of where the filters came from.
std::string PresetText(const Preset& preset, size_t storedBytes, bool trailingIsNote = false);
// The same as JSON; `sources`, when given, is the build's note of where the filters came from
// (key "sources": null when the preset carries none); `notes`, when given, lines said of the
// preset (key "notes": the bass kept at the high rates, the loudest filter).
std::string PresetJson(const Preset& preset, size_t storedBytes,
                       const std::optional<std::vector<FilterSource>>* sources = nullptr,
                       const std::vector<std::string>* notes = nullptr);

}  // namespace tarvok
