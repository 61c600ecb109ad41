// tarvok sweep / impulse / design: from a microphone recording to a correction preset.
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/design_options.h"
#include "tools/machine/design_install.h"
#include "tools/measure/impulse_file.h"
#include "tools/measure/sweep_file.h"

namespace tarvok {
namespace {

// At most one of the two install members can be set in a given build: AddMeasureCommands offers
// --install as a flag on Windows and as an option with a file name elsewhere.
struct DesignLine {
  DesignRequest design;
  std::string install;       // machine file to install on, correction only
  bool installHere = false;  // the same on this computer's own registry
};

// Checks the combinations of outputs that the option declarations leave open, then hands over to
// DesignForMachine. A preset and a prefix exclude each other, but either may go together with
// --install.
int RunDesign(const DesignLine& line) {
  const bool install = !line.install.empty() || line.installHere;
  if (!line.design.preset.empty() && !line.design.prefix.empty()) {
    throw UsageError("design: give --preset OUT.tkp or -o PREFIX, not both");
  }
  // Installing counts as an output of its own: "design ir.wav --install m.reg" passes with both
  // preset and prefix empty.
  if (line.design.preset.empty() && line.design.prefix.empty() && !install) {
    throw UsageError("design: give --preset OUT.tkp, -o PREFIX or --install MACHINE.reg");
  }
  // On Windows line.install stays empty even when installing, so the separate install argument has
  // to carry the decision.
  DesignForMachine(line.design, line.install, install);
  return 0;
}

}  // namespace

// Adds three commands that work alike: options write straight into a shared request object, and
// the callback stores a closure that runs the work after parsing. The closure shares ownership of
// the request, because the option bindings and the later run both need it after this function
// returns.
void AddMeasureCommands(CLI::App& app, CommandRun& run) {
  auto sweep = std::make_shared<SweepFileRequest>();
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
  // toGiven records that --to was on the command line, which the value alone cannot show, since an
  // explicit 20000 equals the default. The difference matters at low rates: at 44100 Hz, 0.45 x
  // rate is 19845, below that default.
  sweepCommand->add_option("--to", sweep->shape.toHz, "End frequency in Hz (default 20000, at most 0.45 x rate)")
      ->each([sweep](const std::string&) { sweep->toGiven = true; });
  sweepCommand->add_option("--level", sweep->shape.levelDb, "Peak level in dBFS (default -6)");
  // Checked while parsing, so a lead of 12 seconds ends as a usage error before any file is
  // written. Zero is accepted and means no lead-in.
  sweepCommand->add_option("--lead", sweep->shape.leadSeconds, "Silence before the sweep in seconds (default 0.5)")
      ->check(CLI::Range(0.0, 10.0));
  sweepCommand->add_option("--tail", sweep->shape.tailSeconds, "Silence after the sweep in seconds (default 2)")
      ->check(CLI::Range(0.0, 30.0));
  sweepCommand->add_option("--channels", sweep->channels, "Channels, all carrying the sweep (default 1)");
  // WriteSweepFile reports trouble by throwing, which main turns into an exit status, so reaching
  // the return means success.
  sweepCommand->callback([sweep, &run] { run = [sweep] { WriteSweepFile(*sweep); return 0; }; });

  auto impulse = std::make_shared<ImpulseFileRequest>();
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
  // The range catches only negative and very large values. The limits against the window and the
  // sweep depend on other arguments, so a check on this one option cannot cover them.
  impulseCommand->add_option("--pre-ms", impulse->preMs,
                             "The kept response starts this long before the earliest first sound (default 1; less "
                             "than half the window and than half the sweep's gap to its second harmonic)")
      ->check(CLI::Range(0.0, 5000.0));
  // To give the limit a scale: with the sweep's default lengths the marks sit at 0.25 s and 11.5
  // s, 11.25 s apart. 50 ppm of that is about 0.56 ms, or 27 samples at 48000 Hz.
  impulseCommand->add_flag("--allow-drift", impulse->options.allowDrift,
                           "Keep a recording whose clock drifts against the sweep's by more than 50 ppm (warned)");
  impulseCommand->callback([impulse, &run] { run = [impulse] { WriteImpulseFile(*impulse); return 0; }; });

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
  designCommand->add_option("IR", design->design.response, "Measured impulse responses (one channel per loudspeaker)")->required();
#if defined(_WIN32)
  // A flag suffices here because the target is this computer's own registry; elsewhere the option
  // needs the name of a machine file.
  designCommand->add_flag("--install", design->installHere,
                          "Also install the preset on this computer with the 3D stage and automatic volume off");
#else
  designCommand->add_option("--install", design->install,
                            "Also install the preset on this machine file (which must exist) with the 3D stage "
                            "and the automatic volume off: the correction alone");
#endif
  // Neither this nor -o is marked required, because --install alone is enough; RunDesign checks
  // that at least one of the three is given.
  designCommand->add_option("--preset", design->design.preset, "Preset file to write (channel N of IR is preset channel N, counted from 0)");
  designCommand->add_option("-o,--output", design->design.prefix, "Write PREFIX-chC-RATE.wav filter files instead");
  // These options are bound to members of the shared DesignLine, so they write into the same
  // object that --plain changes below and RunDesign later reads.
  AddDesignOptions(designCommand, design->design.options, design->design.target);
  designCommand->add_flag("--plain", design->design.options.plain,
                          "A plain inverse for comparison: no smoothing, no limits, the whole band");
  // RunDesign runs after parsing, when every option has its final value, so its checks do not
  // depend on the order of the arguments.
  designCommand->callback([design, &run] { run = [design] { return RunDesign(*design); }; });
}

}  // namespace tarvok
