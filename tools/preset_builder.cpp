/*
 * Turns a recipe of channels and impulse-response files into the bytes of a stored preset.
 * BuildPreset validates the recipe first, then reads, checks, fits and quantizes each response in
 * recipe order, and hands the finished description to WritePreset. Recipe mistakes surface as
 * UsageError before any audio file is opened, and problems with a response as Failure naming its
 * path. No preset bytes are returned unless every response succeeds.
 */
#include "tools/preset_builder.h"

#include <cstdio>
#include <set>

#include "apo/settings/preset_writer.h"
#include "tools/audio_file.h"
#include "tools/filter_taps.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

// A response is never mixed down or resampled: a second channel or another rate is refused, and
// only the length can be adapted, when `fit` is set.
std::vector<double> ReadResponse(const ImpulseResponseFile& file, bool fit) {
  AudioReader reader(file.path);
  if (reader.Channels() != 1) {
    throw Failure(file.path + ": has " + std::to_string(reader.Channels()) +
                  " channels; an impulse response has one");
  }
  if (static_cast<uint32_t>(reader.SampleRate()) != file.sampleRate) {
    throw Failure(file.path + ": is at " + std::to_string(reader.SampleRate()) + " Hz, but it is given for " +
                  std::to_string(file.sampleRate) + " Hz");
  }
  std::vector<double> taps;
  std::vector<double> block(4096);
  for (;;) {
    const int64_t got = reader.Read(block.data(), static_cast<int64_t>(block.size()));
    if (got <= 0) break;
    // A read may fill only part of the block, and what lies beyond `got` is left over from
    // earlier, so just the first `got` samples are added.
    taps.insert(taps.end(), block.begin(), block.begin() + got);
  }
  // A response of the right length skips this block and stays untouched, without a note, even when
  // fitting is on. Without fitting, an empty file is refused here as having 0 taps.
  if (taps.size() != static_cast<size_t>(kPresetFilterTaps)) {
    if (!fit) {
      throw Failure(file.path + ": has " + std::to_string(taps.size()) + " taps; the effect uses only " +
                    std::to_string(kPresetFilterTaps) + "-tap filters (--fit cuts or pads it)");
    }
    const std::string note = FitTaps(taps);
    std::fprintf(stderr, "tarvok: note: %s: %s\n", file.path.c_str(), note.c_str());
  }
  return taps;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

}  // namespace

void ValidatePresetRecipe(const PresetRecipe& recipe) {
  // The test is written as "not inside the range" so that NaN, for which both comparisons are
  // false, is refused as well. The channel gain below is tested the same way.
  if (!(recipe.masterDb >= -12.0 && recipe.masterDb <= 0.0)) {
    throw UsageError("--master-db " + Number(recipe.masterDb) + ": must be -12 to 0");
  }
  if (recipe.channels.empty()) throw UsageError("no --channel given: a preset needs at least one channel");
  std::set<int> channels;
  for (const ChannelRecipe& channel : recipe.channels) {
    const std::string which = "--channel " + std::to_string(channel.channel);
    if (channel.channel < 0 || channel.channel > 255) throw UsageError(which + ": must be 0 to 255");
    if (!channels.insert(channel.channel).second) throw UsageError(which + ": given twice");
    if (!(channel.gainDb >= -12.0 && channel.gainDb <= 12.0)) {
      throw UsageError(which + ": --gain-db " + Number(channel.gainDb) + " must be -12 to +12");
    }
    if (channel.filters.empty()) {
      throw UsageError(which + ": needs at least one --ir RATE=FILE (also when bypassed)");
    }
    // Begins empty for each channel, so two channels may both have a 48000 Hz response while one
    // channel may not have two.
    std::set<uint32_t> rates;
    for (const ImpulseResponseFile& filter : channel.filters) {
      if (!rates.insert(filter.sampleRate).second) {
        throw UsageError(which + ": two responses for " + std::to_string(filter.sampleRate) + " Hz");
      }
    }
  }
}

std::vector<unsigned char> BuildPreset(const PresetRecipe& recipe) {
  // Repeated here for callers that come without validating. The cast of the channel number to
  // uint8_t below depends on the 0 to 255 check.
  ValidatePresetRecipe(recipe);
  PresetDescription preset;
  preset.masterGainCode = MasterGainCodeFromDb(recipe.masterDb);
  for (const ChannelRecipe& channel : recipe.channels) {
    ChannelDescription description;
    description.channel = static_cast<uint8_t>(channel.channel);
    description.bypass = channel.bypass ? 1 : 0;
    description.gainCode = ChannelGainCodeFromDb(channel.gainDb);
    for (const ImpulseResponseFile& file : channel.filters) {
      std::vector<int32_t> fixed;
      // A result from QuantizeTaps means that a tap did not fit, and the build stops there:
      // clipping the tap would change the filter without a word.
      if (const auto overflow = QuantizeTaps(ReadResponse(file, recipe.fit), &fixed)) {
        char value[32];
        std::snprintf(value, sizeof(value), "%g", overflow->value);
        throw Failure(file.path + ": tap " + std::to_string(overflow->index) + " is " + value +
                      ", beyond the 24-bit range of -2.0 to 2.0 (a tap of 1.0 is unit gain)");
      }
      description.filters.push_back(MakeFilter(file.sampleRate, fixed));
    }
    preset.channels.push_back(std::move(description));
  }
  return WritePreset(preset);
}

}  // namespace tarvok
