/*
 * Turns the filters stored in a preset into float WAV files. The bytes come from a file or from
 * the built-in example, and ParsePresetOrFail throws before any folder is made if they are not a
 * valid preset. Each filter then goes through name, format check, decoding and its own writer, in
 * stored order. A filter that cannot be decoded is reported and skipped, while an exception ends
 * the run and leaves the files already committed in place.
 */
#include "tools/preset/preset_extract.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "apo/settings/preset.h"
#include "tools/audio/audio_file.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/preset/example_preset.h"
#include "tools/preset/filter_taps.h"
#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

// The stored 24-bit little-endian taps as floats, 1.0 being 2^22.
std::vector<float> FilterTaps(const FilterData& filter) {
  std::vector<int32_t> values(filter.SampleCount());
  DecodeSamples24(filter.bytes.data(), values.size(), values.data());
  std::vector<float> taps;
  taps.reserve(values.size());
  // With 1.0 at 2^22, a stored 2097152 becomes 0.5 and a stored -4194304 becomes -1.0.
  for (int32_t value : values) taps.push_back(static_cast<float>(value / kTapUnity));
  return taps;
}

}  // namespace

void ExtractPresetFilters(const std::string& presetFile, const std::string& folder) {
  std::vector<unsigned char> bytes;
  std::string source;
  if (presetFile.empty()) {
    bytes = ExamplePresetBytes();
    source = "the example preset";
  } else {
    const std::string content = ReadWholeFile(presetFile);
    bytes.assign(content.begin(), content.end());
    source = presetFile;
  }
  const Preset preset = ParsePresetOrFail(bytes, source);
  std::error_code error;
  // An existing folder is no error here, so a second run writes into the same folder.
  std::filesystem::create_directories(folder, error);
  if (error) throw Failure(folder + ": cannot make the folder: " + error.message());

  std::map<std::string, int> seen;  // names given so far, for repeated channel records or rates
  int written = 0;
  for (const ChannelPreset& record : preset.channels) {
    for (const FilterData& filter : record.filters) {
      std::string name = "channel" + std::to_string(record.channel) + "-" + std::to_string(filter.sampleRate);
      // A new name starts at 0 in the map, so the first use gives 1 and keeps the plain name, and
      // the third becomes "channel0-48000-3". The count rises before the format and length checks,
      // so a skipped filter uses up a number too and the suffix shows the stored position among
      // equals.
      const int repeat = ++seen[name];
      if (repeat > 1) name += "-" + std::to_string(repeat);  // stored again; the effect uses the first
      if (filter.format != kFilterFormat24Bit) {
        std::printf("%s: skipped: the filter has format %u, which stores no 24-bit taps\n", name.c_str(), filter.format);
        continue;
      }
      const std::vector<float> taps = FilterTaps(filter);
      if (taps.empty()) {
        std::printf("%s: skipped: the filter holds no taps\n", name.c_str());
        continue;
      }
      const std::string path = (std::filesystem::path(folder) / (name + ".wav")).string();
      FloatAudioWriter writer(path, static_cast<int>(filter.sampleRate), 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
      writer.Write(taps.data(), static_cast<int64_t>(taps.size()));
      // Reporting and counting come after the commit, so the total covers finished files only.
      writer.Commit();
      std::printf("%s: %zu taps at %u Hz, channel %d%s\n", path.c_str(), taps.size(), filter.sampleRate, record.channel,
                  repeat > 1 ? " (a later filter for the same rate, which the effect ignores)" : "");
      ++written;
    }
  }
  std::printf("%s: %d filter%s from %s\n", folder.c_str(), written, written == 1 ? "" : "s", source.c_str());
}

}  // namespace tarvok
