/*
 * Writes a built preset to disk and reports on it by parsing the same bytes again. The filter
 * count and the peak gain therefore describe the stored form, not the recipe. The summary goes to
 * stdout and the clipping warning to stderr.
 */
#include "tools/preset/preset_file.h"

#include <cmath>
#include <cstdio>

#include "apo/settings/preset.h"
#include "tools/base/pending_file.h"
#include "tools/preset/filter_gain.h"

namespace tarvok {

void WritePresetFile(const PresetRecipe& recipe, const std::string& output) {
  ValidatePresetRecipe(recipe);
  const std::vector<unsigned char> bytes = BuildPreset(recipe);
  // The write comes before any printing, so an exception from it leaves no summary of a file that
  // was not made.
  WriteFileAtomically(output, std::string(bytes.begin(), bytes.end()));
  Preset stored;
  stored.ParsePreset(bytes.data(), bytes.size());
  size_t filters = 0;
  for (const ChannelPreset& channel : stored.channels) filters += channel.filters.size();
  std::printf("%s: preset of %zu bytes, %zu channel%s, %zu filter%s\n", output.c_str(), bytes.size(),
              recipe.channels.size(), recipe.channels.size() == 1 ? "" : "s", filters, filters == 1 ? "" : "s");
  const LoudestFilter loudest = FindLoudestFilter(stored);
  if (loudest.found) {
    std::printf("peak gain: %s\n", LoudestFilterText(loudest).c_str());
    if (loudest.gainDb > kClipFreeGainDb) {
      // The channel gain reaches down to -12 dB; a louder filter needs designing again.
      const double lower = std::ceil(loudest.gainDb * 10.0) / 10.0;
      char remedy[96];
      // The needed cut is rounded up to a tenth so that the advice is never too small: 3.21 dB
      // gives 3.3 and "--gain-db -3.3". At 12.04 dB it would be 12.1, more than the option
      // accepts, so only a new design is suggested.
      if (lower <= 12.0) {
        std::snprintf(remedy, sizeof(remedy), "lower the channel with --gain-db %.1f or design the filter with headroom",
                      -lower);
      } else {
        std::snprintf(remedy, sizeof(remedy), "design the filter with headroom");
      }
      std::fprintf(stderr, "tarvok: warning: %s: a full-scale input clips behind it; %s\n",
                   LoudestFilterText(loudest).c_str(), remedy);
    }
  }
}

std::vector<unsigned char> ReadPresetFile(const std::string& path) {
  const std::string content = ReadWholeFile(path);
  // The conversion to unsigned char keeps each byte's value, so 0xFF arrives as 255 even where
  // char is signed.
  return std::vector<unsigned char>(content.begin(), content.end());
}

}  // namespace tarvok
