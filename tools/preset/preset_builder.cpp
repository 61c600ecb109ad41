/*
 * Turns impulse responses into the bytes of a stored preset. A recipe is checked first, then each
 * file is read into memory, and the assembly step fills in missing rates, fits and quantises the
 * taps, and appends the provenance note. Assembly can also be called directly with responses
 * already in memory, so it repeats the check for the never-loaded rate. Bad arguments raise
 * UsageError and unsuitable responses raise Failure; either way no bytes are returned. Warnings
 * and notes go to stderr.
 */
#include "tools/preset/preset_builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "apo/settings/preset_writer.h"
#include "tools/audio/audio_file.h"
#include "tools/audio/response_resampling.h"
#include "tools/base/number_text.h"
#include "tools/base/tool_error.h"
#include "tools/preset/filter_taps.h"

namespace tarvok {
namespace {

// Loads one file whole, at its own rate: nothing is resampled or shortened here, so the check for
// measured responses still sees the full length.
GivenResponse ReadResponse(const ImpulseResponseFile& file) {
  AudioReader reader(file.path);
  if (reader.Channels() != 1) {
    throw Failure(file.path + ": has " + std::to_string(reader.Channels()) +
                  " channels; a correction filter has one (to correct from a measurement of several loudspeakers, "
                  "run tarvok design " + file.path + " --preset OUT.tkp)");
  }
  const uint32_t fileRate = static_cast<uint32_t>(reader.SampleRate());
  if (fileRate != file.sampleRate) {
    throw Failure(file.path + ": is at " + std::to_string(fileRate) + " Hz, but it is given for " +
                  std::to_string(file.sampleRate) + " Hz (--fill-rates makes the other rates from it)");
  }
  GivenResponse response;
  response.rate = fileRate;
  response.where = file.path;
  // Only the file name goes into the note stored with the preset; the full path stays in messages.
  response.source = "given (" + std::filesystem::path(file.path).filename().string() + ")";
  // Room for the claimed length at once: growing by doubling would hold up to twice a long one.
  if (!reader.LengthUnknown()) response.taps.reserve(static_cast<size_t>(std::min<int64_t>(reader.Frames(), int64_t{1} << 32)));
  std::vector<double> block(4096);
  for (;;) {
    const int64_t got = reader.Read(block.data(), static_cast<int64_t>(block.size()));
    if (got <= 0) break;
    // The last block may be short, so only the samples actually read are appended.
    response.taps.insert(response.taps.end(), block.begin(), block.begin() + got);
  }
  if (response.taps.empty()) throw Failure(file.path + ": is empty; a filter needs at least one tap");
  // This must run before the taps are fitted to 1024, since a long decay or energy past that point
  // would be gone afterwards. It only warns; the build goes on.
  const std::string signs = MeasuredResponseSigns(response.taps, fileRate);
  if (!signs.empty()) {
    std::fprintf(stderr,
                 "tarvok: warning: %s looks like a measured response, not a correction filter (%s); a preset takes "
                 "correction filters: make them with tarvok design %s --preset OUT.tkp\n",
                 file.path.c_str(), signs.c_str(), file.path.c_str());
  }
  return response;
}

std::string NeverLoadedText(const std::string& where) {
  return where + ": a response for 192000 Hz is never loaded: the effect runs 192000 Hz streams with the 96000 Hz "
                 "filter, its first 512 taps on even positions (give the 96000 Hz response; --force stores it anyway)";
}

}  // namespace

void ValidatePresetRecipe(const PresetRecipe& recipe) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. The channel gain below is tested the same way.
  if (!(recipe.masterDb >= -12.0 && recipe.masterDb <= 0.0)) {
    throw UsageError("--master-db " + NumberText(recipe.masterDb) + ": must be -12 to 0");
  }
  if (recipe.channels.empty()) throw UsageError("no --channel given: a preset needs at least one channel");
  std::set<int> channels;
  for (const ChannelRecipe& channel : recipe.channels) {
    const std::string which = "--channel " + std::to_string(channel.channel);
    if (channel.channel < 0 || channel.channel > 255) throw UsageError(which + ": must be 0 to 255");
    if (!channels.insert(channel.channel).second) throw UsageError(which + ": given twice");
    if (!(channel.gainDb >= -12.0 && channel.gainDb <= 12.0)) {
      throw UsageError(which + ": --gain-db " + NumberText(channel.gainDb) + " must be -12 to +12");
    }
    if (channel.filters.empty()) {
      throw UsageError(which + ": needs at least one --filter RATE=FILE (also when bypassed)");
    }
    // The set is made anew for each channel, so two channels may use the same rate but one channel
    // may not use it twice.
    std::set<uint32_t> rates;
    for (const ImpulseResponseFile& filter : channel.filters) {
      if (!rates.insert(filter.sampleRate).second) {
        throw UsageError(which + ": two responses for " + std::to_string(filter.sampleRate) + " Hz");
      }
      if (filter.sampleRate == kNeverLoadedRate && !recipe.force) {
        throw UsageError(NeverLoadedText(filter.option + " " + std::to_string(filter.sampleRate) + "=" + filter.path));
      }
    }
  }
}

std::vector<unsigned char> BuildPreset(const PresetRecipe& recipe) {
  // Checking comes before any file is opened, so a mistake in the arguments is reported without
  // reading long responses first.
  ValidatePresetRecipe(recipe);
  std::vector<ChannelResponses> channels;
  for (const ChannelRecipe& channel : recipe.channels) {
    ChannelResponses responses;
    responses.channel = channel.channel;
    responses.gainDb = channel.gainDb;
    responses.bypass = channel.bypass;
    for (const ImpulseResponseFile& file : channel.filters) responses.responses.push_back(ReadResponse(file));
    channels.push_back(std::move(responses));
  }
  return AssemblePreset(recipe.masterDb, channels, recipe.fillRates, recipe.force);
}

std::vector<unsigned char> AssemblePreset(double masterDb, const std::vector<ChannelResponses>& channels,
                                          bool fillRates, bool force) {
  PresetDescription preset;
  preset.masterGainCode = MasterGainCodeFromDb(masterDb);
  std::vector<FilterSource> sources;
  for (const ChannelResponses& channel : channels) {
    // Works on a copy: resampled responses are appended to it while channel.responses keeps only
    // the given ones, so the origin pointers below stay valid and nothing is resampled from a
    // resampled response.
    std::vector<GivenResponse> responses = channel.responses;
    for (const GivenResponse& response : responses) {
      if (response.rate != kNeverLoadedRate) continue;
      if (!force) throw UsageError(NeverLoadedText(response.where));
      std::fprintf(stderr, "tarvok: warning: %s\n", NeverLoadedText(response.where).c_str());
    }
    if (fillRates) {
      std::vector<uint32_t> given;
      for (const GivenResponse& response : channel.responses) {
        // A forced 192000 Hz response is stored but does not serve as a source for other rates.
        if (response.rate != kNeverLoadedRate) given.push_back(response.rate);
      }
      if (given.empty()) throw UsageError("--fill-rates: channel " + std::to_string(channel.channel) +
                                          " has no response to resample from but the one for 192000 Hz");
      // With only 48000 given, the other six rates of the list are made from it; with 48000 and
      // 96000 given, five are made.
      for (uint32_t rate : kFilterRates) {
        if (std::find(given.begin(), given.end(), rate) != given.end()) continue;
        const uint32_t from = NearestRate(given, rate);
        const GivenResponse* origin = nullptr;
        for (const GivenResponse& response : channel.responses) {
          // origin is dereferenced without a null check, which relies on NearestRate returning one
          // of the rates in given.
          if (response.rate == from) origin = &response;
        }
        GivenResponse made;
        made.rate = rate;
        made.taps = ResampleResponse(origin->taps, from, rate, kPresetFilterTaps);
        made.where = origin->where + " resampled to " + std::to_string(rate) + " Hz";
        made.source = "resampled from " + std::to_string(from) + " Hz";
        responses.push_back(std::move(made));
      }
    }
    ChannelDescription description;
    // The cast keeps only the low eight bits, so the channel must be 0 to 255.
    // ValidatePresetRecipe ensures that for BuildPreset; a direct caller has to ensure it.
    description.channel = static_cast<uint8_t>(channel.channel);
    // A bypassed channel still has its filters fitted, checked and stored; only the flag differs.
    description.bypass = channel.bypass ? 1 : 0;
    description.gainCode = ChannelGainCodeFromDb(channel.gainDb);
    for (GivenResponse& response : responses) {
      // Fitting precedes quantising, so a tap that is cut off cannot cause an overflow, and one in
      // the faded tail is judged by its faded value.
      const std::string note = FitTaps(response.taps);
      if (!note.empty()) std::fprintf(stderr, "tarvok: note: %s: %s\n", response.where.c_str(), note.c_str());
      std::vector<int32_t> fixed;
      // The upper limit is exclusive: 2.0 scales to 8388608, one step above the largest 24-bit
      // value, and fails, while -2.0 just fits. A single such tap ends the whole build.
      if (const auto overflow = QuantizeTaps(response.taps, &fixed)) {
        throw Failure(response.where + ": tap " + std::to_string(overflow->index) + " is " +
                      NumberText(overflow->value) +
                      ", beyond the 24-bit range of -2.0 to 2.0 (a tap of 1.0 is unit gain)");
      }
      description.filters.push_back(MakeFilter(response.rate, fixed));
      // Recorded in the same order as the stored filters, so the note lists them channel by
      // channel, given rates before resampled ones.
      sources.push_back({channel.channel, response.rate, response.source});
    }
    preset.channels.push_back(std::move(description));
  }
  // Recognises resampled filters by the start of their source text, so the wording set above and
  // this prefix must change together. The note is printed once, however many filters were made.
  if (std::any_of(sources.begin(), sources.end(),
                  [](const FilterSource& source) { return source.source.rfind("resampled", 0) == 0; })) {
    std::fprintf(stderr,
                 "tarvok: note: resampled filters start %g ms later than the ones they come from: the resampler's "
                 "ringing before a filter's onset is kept\n",
                 kResampleLeadSeconds * 1000.0);
  }
  std::vector<unsigned char> bytes = WritePreset(preset);
  const std::vector<unsigned char> note = ProvenanceChunk(sources);
  // The note has to come after everything WritePreset produced: the effect ignores what follows
  // the last channel chunk, and ReadProvenance expects the tag at the very start of those bytes.
  bytes.insert(bytes.end(), note.begin(), note.end());
  return bytes;
}

}  // namespace tarvok
