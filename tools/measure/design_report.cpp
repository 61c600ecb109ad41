/*
 * Turns a measured response into correction filters, writes them where the request asks and prints
 * what was achieved. WriteDesign has the filters designed for the rates in kFilterRates and packs
 * them into a preset, whichever output is asked for, because the preset's bytes are also its
 * return value. The same design then feeds the files and the report, so both describe the same
 * filters. Printing starts only once the files are in place, so an exception on the way leaves no
 * report behind.
 */
#include "tools/measure/design_report.h"

#include <sndfile.h>

#include <cstdio>
#include <memory>

#include "tools/audio/audio_file.h"
#include "tools/audio/whole_audio.h"
#include "tools/base/number_text.h"
#include "tools/base/pending_file.h"
#include "tools/measure/designed_preset.h"
#include "tools/preset/preset_builder.h"

namespace tarvok {
namespace {

// The parenthesis opened here is closed by whichever return is taken. A band of 50 to 63 Hz left
// at -4.2 dB that needed 10.2 dB against a 6 dB limit gives "50-63 Hz (left -4.2 dB from the
// target; needed up to +10.2 dB: the boost limit is +6 dB)".
std::string ShortfallText(const Shortfall& shortfall, const DesignOptions& options, int rate) {
  std::string text = NumberText(shortfall.fromHz, "%.0f") + "-" + NumberText(shortfall.toHz, "%.0f") + " Hz (left " +
                     NumberText(shortfall.leftDb, "%+.1f") + " dB from the target";
  switch (shortfall.cause) {
    case ShortfallCause::kBoostLimit:
      return text + "; needed up to " + NumberText(shortfall.neededDb, "%+.1f") + " dB: the boost limit is +" +
             NumberText(options.maxBoostDb, "%g") + " dB)";
    case ShortfallCause::kCutLimit:
      return text + "; needed up to " + NumberText(shortfall.neededDb, "%+.1f") + " dB: the cut limit is " +
             NumberText(options.maxCutDb, "%g") + " dB)";
    // Leaves the switch for the last return, which names the rate because no limit of the options
    // held the filter back.
    case ShortfallCause::kLength: break;
  }
  return text + ": 1024 taps at " + std::to_string(rate) + " Hz cannot follow so narrow a change)";
}

// How much of the bass correction each stream rate keeps: the 1024 taps span half the time at
// 96000 Hz, and 192000 Hz streams get the 96000 Hz filter's first 512 taps.
std::string BassText(const ChannelCorrection& channel, size_t c) {
  std::string text = "channel " + std::to_string(c) + ": bass 40-200 Hz (correction up to " +
                     NumberText(channel.intendedBassDb, "%.1f") + " dB) kept by the taps:";
  for (size_t i = 0; i < channel.bass.size(); ++i) {
    const BassAtRate& bass = channel.bass[i];
    // keptShare is a fraction, so 0.83 prints as "83 %".
    text += (i == 0 ? " " : ", ") + NumberText(100.0 * bass.keptShare, "%.0f") + " % at " + std::to_string(bass.rate) +
            " Hz (within " + NumberText(bass.largestErrorDb, "%.1f") + " dB)";
  }
  return text;
}

}  // namespace

std::vector<unsigned char> WriteDesign(const DesignRequest& request) {
  DesignOptions options = request.options;
  // Replaces whatever target the request's options carry: only the text in request.target counts.
  options.target = ParseTarget(request.target);
  SampleScan samples;
  const AudioColumns measured = ReadAudioColumns(request.response, &samples);
  // Has to come before the design, since one NaN or infinity would spread through every sum it
  // enters.
  samples.RefuseNonFinite(request.response, "not a measured response");
  std::vector<uint32_t> rates(std::begin(kFilterRates), std::end(kFilterRates));
  const CorrectionDesign design = DesignCorrection(measured, request.response, options, rates);

  // Assembled before the first write, so a failure here leaves no file.
  const std::vector<unsigned char> bytes = DesignedPreset(design, measured.sampleRate, request.response);
  // A preset path wins over a prefix: with both given, only the preset is written.
  if (!request.preset.empty()) {
    WriteFileAtomically(request.preset, std::string(bytes.begin(), bytes.end()));
  } else if (!request.prefix.empty()) {
    // Every file is written before any appears, so a failure leaves none behind.
    std::vector<std::unique_ptr<PendingFile>> files;
    for (size_t c = 0; c < design.channels.size(); ++c) {
      for (const auto& [rate, taps] : design.channels[c].filters) {
        AudioColumns filter;
        filter.sampleRate = static_cast<int>(rate);
        filter.channels.push_back(taps);
        const std::string path = request.prefix + "-ch" + std::to_string(c) + "-" + std::to_string(rate) + ".wav";
        // Float samples keep taps beyond 1.0 that an integer format would clip. Prefix "out",
        // channel 0 and 48000 Hz give "out-ch0-48000.wav".
        files.push_back(WriteAudioColumnsPending(path, filter, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
      }
    }
    for (auto& file : files) file->Commit();
  }

  // The c_str() pointers belong to temporary strings that live until the whole printf call ends,
  // so they must not be moved into variables ahead of it.
  std::printf("%s: %zu channel%s at %d Hz; %s, target %s, boost at most +%s dB, cut at most %s dB, %s to %s Hz\n",
              request.response.c_str(), design.channels.size(), design.channels.size() == 1 ? "" : "s",
              measured.sampleRate,
              options.plain ? "plain inverse (no smoothing, limits or range)"
              : options.windowCycles > 0.0
                  ? ("frequency-dependent window of " + NumberText(options.windowCycles, "%g") + " periods").c_str()
                  : ("1/" + NumberText(options.smoothingFraction, "%g") + "-octave smoothing").c_str(),
              options.target.Name().c_str(), NumberText(options.maxBoostDb, "%g").c_str(),
              NumberText(options.maxCutDb, "%g").c_str(), NumberText(options.fromHz, "%g").c_str(),
              NumberText(options.toHz, "%g").c_str());
  for (size_t c = 0; c < design.channels.size(); ++c) {
    const ChannelCorrection& channel = design.channels[c];
    // Cuts smaller than 0.05 dB count as the reference level, as they would otherwise print as
    // "cut by 0.0 dB".
    std::printf("channel %zu: level %s dB, %s, arrives %s ms after the earliest channel\n", c,
                NumberText(channel.levelDb, "%.1f").c_str(),
                channel.gainDb > -0.05
                    ? "the reference level"
                    : ("cut by " + NumberText(-channel.gainDb, "%.1f") + " dB to match the quieter").c_str(),
                NumberText(channel.arrivalMs, "%.2f").c_str());
    // A plain inverse has no limits or range to fall short of.
    if (options.plain) continue;
    if (channel.shortfalls.empty()) {
      std::printf(
          "channel %zu: corrected within 1 dB of the target everywhere in the range (predicted: %s dB at most)\n", c,
          NumberText(channel.largestDeviationDb, "%.1f").c_str());
    }
    for (const Shortfall& shortfall : channel.shortfalls) {
      std::printf("channel %zu: could not correct %s\n", c,
                  ShortfallText(shortfall, options, measured.sampleRate).c_str());
    }
  }
  // The rate range is fixed text while the count comes from kFilterRates, so a change to that
  // table must be carried over here.
  std::printf("filters: %zu rates (22050 to 176400 Hz), 1024 taps, minimum phase, peak gain %s dB%s\n", rates.size(),
              NumberText(design.peakGainDb, "%+.1f").c_str(),
              design.loweredDb <= 0.0 ? ""
              : design.loweredForBoost
                  ? (", all lowered by " + NumberText(design.loweredDb, "%.1f") +
                     " dB so that no frequency is boosted (--keep-level keeps the boosts)")
                        .c_str()
                  : (", all lowered by " + NumberText(design.loweredDb, "%.1f") + " dB to keep the limits").c_str());
  if (!options.plain) {
    for (size_t c = 0; c < design.channels.size(); ++c) std::printf("%s\n", BassText(design.channels[c], c).c_str());
  }
  if (!request.preset.empty() || !request.prefix.empty()) {
    std::printf("%s: written\n", request.preset.empty() ? (request.prefix + "-ch*-RATE.wav").c_str() : request.preset.c_str());
  }
  return bytes;
}

}  // namespace tarvok
