/*
 * Measures the signal ahead of the filters by rendering the input again instead of tapping the
 * effect. MeasureStageLevels first decides whether there is anything to measure and whether it may
 * be measured, then writes a pass-through preset and calls RenderAgain once or twice, with the
 * registry state of that moment deciding which stages run. The boundaries it collects go to
 * StageLevelsText for people and StageLevelsJson for programs. The order matters: the preset has
 * to be in the registry before a stream is created, and the auto volume setting is switched around
 * the first render only.
 */
#include "tools/render/stage_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apo/settings/preset.h"
#include "audio_engine/emulated_stream.h"
#include "audio_engine/registry_access.h"
#include "tools/audio/audio_file.h"
#include "tools/base/json_writer.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/preset/filter_taps.h"
#include "tools/preset/preset_builder.h"
#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

// Channels 0 and 1 bypassed (the convolvers load no filter, the gain is 0 dB) with `masterDb`.
std::vector<unsigned char> PassThroughPreset(double masterDb, uint32_t streamRate) {
  // A filter whose first tap is 1 and whose other taps are 0 is a unit impulse: convolving with it
  // returns the signal unchanged.
  std::vector<double> unit(kPresetFilterTaps, 0.0);
  unit[0] = 1.0;
  std::vector<ChannelResponses> channels;
  for (int c = 0; c < kPlannedChannels; ++c) {
    ChannelResponses channel;
    channel.channel = c;
    channel.bypass = true;
    channel.responses.push_back({FilterRateFor(streamRate), unit, "the pass-through preset", "pass-through"});
    channels.push_back(std::move(channel));
  }
  return AssemblePreset(masterDb, channels, false, false);
}

// The largest magnitude and the samples beyond full scale of a render of `input` by a fresh
// effect on `endpoint`, latency removed, the input's length.
BoundaryLevel RenderAgain(const StageLevelRequest& request, const std::string& name) {
  // A new reader starts at the first frame and a new stream carries no state over, so the renders
  // for different boundaries do not influence each other.
  AudioReader reader(request.input);
  EmulatedStream stream(request.endpoint);
  stream.Negotiate(reader.Channels(), reader.SampleRate(), reader.Encoding().isFloat, reader.Encoding().bits);
  stream.Lock(static_cast<uint32_t>(request.bufferFrames), false);
  const int64_t skip = stream.LatencyFrames();
  const int channels = reader.Channels();
  BoundaryLevel level;
  level.name = name;
  double peak = 0.0;
  // The length is unknown until a read comes up short, so it starts as a huge value; a quarter of
  // the maximum leaves room to add `skip` without overflow.
  int64_t position = 0, inputLength = INT64_MAX / 4;
  // Runs `skip` frames past the input's end, because the effect's output lags by that much. With
  // 480-frame buffers, a latency of 64 and 1000 input frames, the three passes count frames
  // 64-479, 0-479 and 0-103 of their buffers: 416 + 480 + 104 = 1000.
  while (position < inputLength + skip) {
    const int64_t frames = std::min(request.bufferFrames, inputLength + skip - position);
    float* input = stream.Input();
    // Becomes 0 once the position is past the end, so the flushing passes read nothing more from
    // the file.
    const int64_t wanted = std::max<int64_t>(0, std::min(frames, inputLength - std::min(position, inputLength)));
    const int64_t got = wanted > 0 ? reader.Read(input, wanted) : 0;
    if (got < wanted) inputLength = std::min(position, inputLength) + got;
    // Whatever the file did not fill must be silence, or the effect would process what the buffer
    // held before.
    std::fill(input + got * channels, input + frames * channels, 0.0f);
    const float* output = stream.Process(static_cast<uint32_t>(frames));
    // `first` drops the latency at the start and `last` drops what lies past the input's end;
    // clamping `last` to at least `first` makes a buffer wholly inside the latency an empty range.
    const int64_t first = std::clamp<int64_t>(skip - position, 0, frames);
    const int64_t last = std::clamp<int64_t>(inputLength + skip - position, first, frames);
    for (int64_t i = first * channels; i < last * channels; ++i) {
      const double magnitude = std::fabs(output[i]);
      peak = std::max(peak, magnitude);
      level.beyondFullScale += magnitude > 1.0;
    }
    position += frames;
  }
  stream.Unlock();
  // A peak of 0 gives -inf here, which StageLevelsText prints as silence.
  level.peakDb = 20.0 * std::log10(peak);
  return level;
}

}  // namespace

StageLevels MeasureStageLevels(const StageLevelRequest& request) {
  StageLevels levels;
  const StageReport& stages = request.stages;
  const bool threeD = stages.ThreeD(), autoVolume = stages.AutoVolume();
  // Without 3D or auto volume the filters get the plain input, and without filters there is no
  // boundary ahead of them, so the result stays empty and gives no reason.
  if (stages.Bypassed() || !stages.plan.FiltersAny() || (!threeD && !autoVolume)) return levels;
  // This and the next two checks come before the first registry write, so a refused measurement
  // changes nothing.
  if (kOwnRegistry) {
    levels.notMeasured = "not measured on this computer's own registry (it would change the effect's settings)";
    return levels;
  }
  // The "-" test comes first so that standard input is not opened just to ask whether it is a
  // stream.
  if (request.input == "-" || AudioReader(request.input).IsStream()) {
    levels.notMeasured = "not measured for a stream (it would be read again)";
    return levels;
  }
  if (request.settingChanges) {
    levels.notMeasured = "not measured with --at changes";
    return levels;
  }
  const Preset& preset = *stages.preset;
  const uint32_t rate = static_cast<uint32_t>(AudioReader(request.input).SampleRate());
  // Into the place the effect looks first, which then gives the preset.
  const PresetPlace first = kPresetLookupOrder[0];
  WriteBinary(HKEY_LOCAL_MACHINE, PresetKeyPath(first, request.endpoint), PresetValueName(first).Wide(),
              PassThroughPreset(MasterGainDb(preset.masterGainCode), rate));
  // Two boundaries exist only when both stages run. Auto volume is set to 0 for the first render,
  // leaving 3D alone, and gets its value back before the render below, which needs both stages.
  if (threeD && autoVolume) {
    const WideString settings = kSettingsKeyPath.Wide();
    const WideString autoVolumeName = kAutoVolumeSetting.name.Wide();
    const uint32_t stored = EffectiveSetting(kAutoVolumeSetting);
    WriteDword(HKEY_LOCAL_MACHINE, settings, autoVolumeName, 0);
    levels.boundaries.push_back(RenderAgain(request, "after the 3D crossfeed"));
    WriteDword(HKEY_LOCAL_MACHINE, settings, autoVolumeName, stored);
  }
  levels.boundaries.push_back(RenderAgain(
      request, std::string("before the filters (after ") +
                   (threeD && autoVolume ? "3D and auto volume" : threeD ? "3D" : "auto volume") +
                   ")"));
  return levels;
}

std::string StageLevelsText(const StageLevels& levels) {
  std::string text;
  for (const BoundaryLevel& level : levels.boundaries) {
    // The longest name made above has 45 characters, so a line fits; snprintf would cut a much
    // longer name and lose the line's end with it.
    char line[160];
    if (std::isfinite(level.peakDb)) {
      std::snprintf(line, sizeof(line), "level      %s: peak %.2f dBFS, %lld samples beyond full scale\n",
                    level.name.c_str(), level.peakDb, static_cast<long long>(level.beyondFullScale));
    } else {
      std::snprintf(line, sizeof(line), "level      %s: silence\n", level.name.c_str());
    }
    text += line;
  }
  if (!levels.notMeasured.empty()) text += "level      between the stages: " + levels.notMeasured + "\n";
  return text;
}

void StageLevelsJson(const StageLevels& levels, JsonWriter& json) {
  json.BeginArray();
  for (const BoundaryLevel& level : levels.boundaries) {
    json.BeginObject();
    json.Key("boundary").String(level.name);
    json.Key("peakDb").Number(level.peakDb);
    json.Key("beyondFullScale").Integer(level.beyondFullScale);
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace tarvok
