// tarvok sweep / impulse / design: from a microphone recording to a correction preset.
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "tools/audio/audio_file.h"
#include "tools/audio/whole_audio.h"
#include "tools/base/number_text.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/design_options.h"
#include "tools/machine/correction_stages.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/measure/clock_drift.h"
#include "tools/measure/correction_design.h"
#include "tools/measure/designed_preset.h"
#include "tools/measure/impulse_extraction.h"
#include "tools/measure/impulse_report.h"
#include "tools/measure/sweep_signal.h"
#include "tools/preset/preset_builder.h"

namespace tarvok {
namespace {

// ---- sweep ----------------------------------------------------------------------------------

struct SweepLine {
  std::string output;
  SweepShape shape;
  bool toGiven = false;
  int channels = 1;
};

int RunSweep(SweepLine line) {
  if (!line.toGiven) line.shape.toHz = std::min(20000.0, 0.45 * line.shape.sampleRate);
  CheckSweepShape(line.shape);
  if (line.channels < 1 || line.channels > 8) throw UsageError("--channels " + std::to_string(line.channels) + ": must be 1 to 8");
  AudioColumns audio;
  audio.sampleRate = line.shape.sampleRate;
  audio.channels.assign(static_cast<size_t>(line.channels), MakeSweep(line.shape));
  WriteAudioColumns(line.output, audio);
  std::printf("%s: %s s sweep from %s to %s Hz at %s dBFS, %s s lead-in, %s s tail, %d Hz, %d channel%s\n",
              line.output.c_str(), NumberText(line.shape.seconds, "%g").c_str(),
              NumberText(line.shape.fromHz, "%g").c_str(), NumberText(line.shape.toHz, "%g").c_str(),
              NumberText(line.shape.levelDb, "%g").c_str(), NumberText(line.shape.leadSeconds, "%g").c_str(),
              NumberText(line.shape.tailSeconds, "%g").c_str(), line.shape.sampleRate, line.channels,
              line.channels == 1 ? "" : "s");
  return 0;
}

// ---- impulse --------------------------------------------------------------------------------

struct ImpulseLine {
  std::string recording;
  std::string sweep;
  std::string output;
  ImpulseOptions options;
  double windowMs = 500.0;
  double preMs = 1.0;
};

int RunImpulse(const ImpulseLine& line) {
  ImpulseOptions options = line.options;
  SetImpulseWindow(line.windowMs, line.preMs, &options);
  const AudioColumns sweep = ReadAudioColumns(line.sweep);
  AudioReader recording(line.recording);
  const ImpulseResult result = [&] {
    try {
      return ExtractImpulse(recording, sweep, line.sweep, options);
    } catch (const Failure&) {
      // What the extraction makes of a NaN is not the reason: the samples are.
      recording.Scan().RefuseNonFinite(line.recording, "no response can be measured through them (record again)");
      throw;
    }
  }();
  recording.Scan().RefuseNonFinite(line.recording, "no response can be measured through them (record again)");
  WriteAudioColumns(line.output, result.response);
  PrintImpulseReport(line.output, line.recording, result, line.windowMs);
  return 0;
}

// ---- design ---------------------------------------------------------------------------------

struct DesignLine {
  std::string response;
  std::string preset;
  std::string prefix;
  std::string target = "flat";
  std::string install;  // machine file to install on, correction only
  bool installHere = false;  // the same on this computer's own registry
  DesignOptions options;
};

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
    text += (i == 0 ? " " : ", ") + NumberText(100.0 * bass.keptShare, "%.0f") + " % at " + std::to_string(bass.rate) +
            " Hz (within " + NumberText(bass.largestErrorDb, "%.1f") + " dB)";
  }
  return text;
}

int RunDesign(const DesignLine& line) {
  const bool install = !line.install.empty() || line.installHere;
  if (!line.preset.empty() && !line.prefix.empty()) {
    throw UsageError("design: give --preset OUT.tkp or -o PREFIX, not both");
  }
  if (line.preset.empty() && line.prefix.empty() && !install) {
    throw UsageError("design: give --preset OUT.tkp, -o PREFIX or --install MACHINE.reg");
  }
  DesignOptions options = line.options;
  options.target = ParseTarget(line.target);
  SampleScan samples;
  const AudioColumns measured = ReadAudioColumns(line.response, &samples);
  samples.RefuseNonFinite(line.response, "not a measured response");
  std::vector<uint32_t> rates(std::begin(kFilterRates), std::end(kFilterRates));
  const CorrectionDesign design = DesignCorrection(measured, line.response, options, rates);

  const std::vector<unsigned char> bytes = DesignedPreset(design, measured.sampleRate, line.response);
  if (!line.preset.empty()) {
    WriteFileAtomically(line.preset, std::string(bytes.begin(), bytes.end()));
  } else if (!line.prefix.empty()) {
    // Every file is written before any appears, so a failure leaves none behind.
    std::vector<std::unique_ptr<PendingFile>> files;
    for (size_t c = 0; c < design.channels.size(); ++c) {
      for (const auto& [rate, taps] : design.channels[c].filters) {
        AudioColumns filter;
        filter.sampleRate = static_cast<int>(rate);
        filter.channels.push_back(taps);
        const std::string path = line.prefix + "-ch" + std::to_string(c) + "-" + std::to_string(rate) + ".wav";
        files.push_back(WriteAudioColumnsPending(path, filter, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
      }
    }
    for (auto& file : files) file->Commit();
  }

  std::printf("%s: %zu channel%s at %d Hz; %s, target %s, boost at most +%s dB, cut at most %s dB, %s to %s Hz\n",
              line.response.c_str(), design.channels.size(), design.channels.size() == 1 ? "" : "s",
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
    std::printf("channel %zu: level %s dB, %s, arrives %s ms after the earliest channel\n", c,
                NumberText(channel.levelDb, "%.1f").c_str(),
                channel.gainDb > -0.05
                    ? "the reference level"
                    : ("cut by " + NumberText(-channel.gainDb, "%.1f") + " dB to match the quieter").c_str(),
                NumberText(channel.arrivalMs, "%.2f").c_str());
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
  if (!line.preset.empty() || !line.prefix.empty()) {
    std::printf("%s: written\n", line.preset.empty() ? (line.prefix + "-ch*-RATE.wav").c_str() : line.preset.c_str());
  }
  if (install) {
    // The preset and the switches in one write of the machine: the correction alone.
    MachineFileEdit edit(line.install, MachineFileEdit::Missing::Fails);
    const std::string where = PlacePreset(bytes, "", MachineName(line.install));
    SwitchToCorrectionOnly();
    edit.Save();
    std::printf("%s: installed as %s, with the 3D stage and the automatic volume off\n",
                MachineName(line.install).c_str(), where.c_str());
  }
  // Without a machine the effect's defaults say what runs beside the correction.
  for (const std::string& stage : OtherStagesText(install ? StageEndpoint("", MachineName(line.install)) : WideString(),
                                                  line.install)) {
    std::printf("other stages%s: %s\n", install ? "" : " with the effect's default settings", stage.c_str());
  }
  return 0;
}

}  // namespace

void AddMeasureCommands(CLI::App& app, CommandRun& run) {
  auto sweep = std::make_shared<SweepLine>();
  CLI::App* sweepCommand = app.add_subcommand("sweep", "Write the measurement signal: an exponential sine sweep");
  sweepCommand->footer("Write an exponential sine sweep (fade-in over its first third of an octave, fade-out over its\n"
      "last 1/24 octave) after a silent lead-in and before a silent tail that records the room's decay.\n"
      "A 20 ms timing mark in the middle of the lead-in and of the tail (when --lead is at least 0.15 s\n"
      "and --tail at least 0.2 s) lets `impulse` tell a recorder whose clock drifts against the player's.\n"
      "Play it through the loudspeaker, record it with a microphone, then run `tarvok impulse`\n"
      "(or let `tarvok measure` play and record it).");
  sweepCommand->add_option("OUT", sweep->output, "Sweep file to write (32-bit float)")->required();
  sweepCommand->add_option("--rate", sweep->shape.sampleRate, "Sample rate (default 48000)");
  sweepCommand->add_option("--seconds", sweep->shape.seconds, "Length of the sweep itself (default 10)");
  sweepCommand->add_option("--from", sweep->shape.fromHz, "Start frequency in Hz (default 20)");
  sweepCommand->add_option("--to", sweep->shape.toHz, "End frequency in Hz (default 20000, at most 0.45 x rate)")
      ->each([sweep](const std::string&) { sweep->toGiven = true; });
  sweepCommand->add_option("--level", sweep->shape.levelDb, "Peak level in dBFS (default -6)");
  sweepCommand->add_option("--lead", sweep->shape.leadSeconds, "Silence before the sweep in seconds (default 0.5)")
      ->check(CLI::Range(0.0, 10.0));
  sweepCommand->add_option("--tail", sweep->shape.tailSeconds, "Silence after the sweep in seconds (default 2)")
      ->check(CLI::Range(0.0, 30.0));
  sweepCommand->add_option("--channels", sweep->channels, "Channels, all carrying the sweep (default 1)");
  sweepCommand->callback([sweep, &run] { run = [sweep] { return RunSweep(*sweep); }; });

  auto impulse = std::make_shared<ImpulseLine>();
  CLI::App* impulseCommand =
      app.add_subcommand("impulse", "Turn a recording of the sweep into the loudspeaker's impulse response");
  impulseCommand->footer("Divide the recording by the sweep (regularised outside the sweep's band). The linear response\n"
      "is kept from --pre-ms before the earliest channel's first sound (the earliest sound within\n"
      "20 dB of its peak, which a louder reflection may follow; one start for all channels, so their\n"
      "relative delays stay) for --window-ms, the last quarter faded out; the harmonic\n"
      "distortion products, which fall before it, stay outside and are reported with the\n"
      "signal-to-noise ratio. One response per recorded channel. The two timing marks that\n"
      "`tarvok sweep` puts in the lead-in and the tail show whether the recording's clock drifts\n"
      "against the sweep's (a separate recorder); more than 50 ppm is refused unless --allow-drift.");
  impulseCommand->add_option("RECORDING", impulse->recording, "Recording of the sweep (one or more channels)")->required();
  impulseCommand->add_option("--sweep", impulse->sweep, "The sweep file that was played")->required();
  impulseCommand->add_option("-o,--output", impulse->output, "Impulse response file to write (32-bit float)")->required();
  impulseCommand->add_option("--window-ms", impulse->windowMs, "Length of the response kept (default 500)");
  impulseCommand->add_option("--pre-ms", impulse->preMs,
                             "The kept response starts this long before the earliest first sound (default 1; less "
                             "than half the window and than half the sweep's gap to its second harmonic)")
      ->check(CLI::Range(0.0, 5000.0));
  impulseCommand->add_flag("--allow-drift", impulse->options.allowDrift,
                           "Keep a recording whose clock drifts against the sweep's by more than 50 ppm (warned)");
  impulseCommand->callback([impulse, &run] { run = [impulse] { return RunImpulse(*impulse); }; });

  auto design = std::make_shared<DesignLine>();
  CLI::App* designCommand = app.add_subcommand("design", "Design correction filters from measured impulse responses");
  designCommand->footer("Design a minimum-phase 1024-tap correction for every channel of IR and each of the rates\n"
      "22050, 32000, 44100, 48000, 88200, 96000 and 176400 Hz: the measured level is smoothed, compared\n"
      "with the target and inverted, boosting by at most --max-boost and cutting by at most --max-cut,\n"
      "within --from..--to (outside, the correction fades to none over a third of an octave). The taps\n"
      "are fitted so that the 1024-tap filter with the measurement meets the smoothed inverse. The\n"
      "channels are levelled together: the quieter sets the level, the louder is cut to meet it; their\n"
      "delays are reported. Then every filter is lowered so that no frequency is boosted above 0 dB\n"
      "(--keep-level: only to the boost limit). Every band predicted to stay more than 1 dB from the\n"
      "target is named with its cause, and how much of the bass correction 96000 and 192000 Hz streams\n"
      "keep. Input that is not an impulse response (a recording of the sweep, music) is refused.\n"
      "--target is flat, tilt=DB (dB per octave around 1 kHz) or a house-curve file of \"Hz dB\" lines.");
  designCommand->add_option("IR", design->response, "Measured impulse responses (one channel per loudspeaker)")->required();
#if defined(_WIN32)
  designCommand->add_flag("--install", design->installHere,
                          "Also install the preset on this computer with the 3D stage and automatic volume off");
#else
  designCommand->add_option("--install", design->install,
                            "Also install the preset on this machine file (which must exist) with the 3D stage "
                            "and the automatic volume off: the correction alone");
#endif
  designCommand->add_option("--preset", design->preset, "Preset file to write (channel N of IR is preset channel N, counted from 0)");
  designCommand->add_option("-o,--output", design->prefix, "Write PREFIX-chC-RATE.wav filter files instead");
  AddDesignOptions(designCommand, design->options, design->target);
  designCommand->add_flag("--plain", design->options.plain,
                          "A plain inverse for comparison: no smoothing, no limits, the whole band");
  designCommand->callback([design, &run] { run = [design] { return RunDesign(*design); }; });
}

}  // namespace tarvok
