// tarvok measure: plays the sweep through the loudspeakers and records the microphone at once,
// through a JACK server, then turns the recording into impulse responses as `tarvok impulse` does.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/audio/whole_audio.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/live/measure_session.h"
#include "tools/measure/impulse_extraction.h"
#include "tools/measure/impulse_report.h"

namespace tarvok {
namespace {

struct MeasureLine {
  MeasureSetup setup;
  std::string sweep;
  std::string recording;
  std::string output;
  ImpulseOptions options;
  double windowMs = 500.0;
  double preMs = 1.0;
};

// Checks the arguments and reads the sweep before playing anything, so such mistakes show up
// before a measurement is made. line is taken by value because it is completed here.
int RunMeasure(MeasureLine line) {
  SetImpulseWindow(line.windowMs, line.preMs, &line.options);
  // The recording is written first and the response later, so with one name the response would
  // replace the recording. The names are compared as text.
  if (line.recording == line.output) throw UsageError("--recording and -o name one file: give two");
  const AudioColumns sweep = ReadAudioColumns(line.sweep);
  // Also guards the front() call below, which is undefined on a file without channels.
  if (sweep.channels.empty() || sweep.Frames() == 0) throw Failure(line.sweep + ": is empty; it is not a sweep");
  // Only the first channel is played, even if the sweep file has several.
  line.setup.sweep = sweep.channels.front();
  line.setup.sweepRate = sweep.sampleRate;
  const MeasuredTakes takes = MeasureTakes(line.setup);
  // Written before the extraction, so that when ExtractImpulse throws, the recording is already on
  // disk and can be run through tarvok impulse without playing the sweep again.
  WriteAudioColumns(line.recording, takes.recording);
  std::printf("%s: %zu channel%s at %d Hz, period %u; the ports report %lld frames of latency (in the delays below)\n",
              line.recording.c_str(), takes.recording.channels.size(), takes.recording.channels.size() == 1 ? "" : "s",
              takes.recording.sampleRate, takes.period, static_cast<long long>(takes.latencyFrames));
  // Numbers the channels take by take, with the microphones varying fastest. With two --play and
  // two --record ports, channel 2 is the second loudspeaker at the first microphone. The nesting
  // has to match the channel order of the recording, or the printed list names the wrong ports.
  size_t channel = 0;
  for (const std::string& played : line.setup.play) {
    for (const std::string& recorded : line.setup.record) {
      std::printf("channel %zu: the sweep on %s, recorded from %s\n", channel++, played.c_str(), recorded.c_str());
    }
  }
  const ImpulseResult result = ExtractImpulse(takes.recording, line.recording, sweep, line.sweep, line.options);
  WriteAudioColumns(line.output, result.response);
  PrintImpulseReport(line.output, line.recording, result, line.windowMs);
  return 0;
}

}  // namespace

void AddMeasureCommand(CLI::App& app, CommandRun& run) {
  auto line = std::make_shared<MeasureLine>();
  CLI::App* measure = app.add_subcommand("measure", "Play the sweep and record the microphone through JACK, then "
                                                    "extract the impulse responses");
  measure->footer(
      "Connects to a running JACK server (it never starts one) as two clients, NAME-play and\n"
      "NAME-record, connects them to the --play and --record ports, and plays the sweep file's first\n"
      "channel on each --play port in turn (one take per loudspeaker) while every --record port\n"
      "records, all on the server's clock, so the recording cannot drift against the sweep and the\n"
      "takes keep their delays relative to each other. The recording (one channel per take and\n"
      "recorded port, take by take) is written, then turned into impulse responses as `tarvok\n"
      "impulse` does; if that refuses it, the recording stays for a look. A period the server runs\n"
      "without the clients (an xrun) leaves a gap: nothing is written and the measurement is to be\n"
      "repeated. The sweep must be at the server's rate (tarvok sweep --rate). Then: tarvok design.");
  measure->add_option("--sweep", line->sweep, "The sweep file to play (made by tarvok sweep)")->required();
  // Repeating the option appends to setup.play, and that order decides the order of the takes and
  // so the channel numbers RunMeasure prints.
  measure->add_option("--play", line->setup.play, "Playback port of a loudspeaker (repeat: one take each, in turn)")
      ->required();
  measure->add_option("--record", line->setup.record, "Capture port of a microphone (repeat for more)")->required();
  measure->add_option("--recording", line->recording, "Recording file to write (32-bit float)")->required();
  measure->add_option("-o,--output", line->output, "Impulse response file to write (32-bit float)")->required();
  measure->add_option("--server", line->setup.server, "JACK server name (default: $JACK_DEFAULT_SERVER, else the default server)");
  measure->add_option("--name", line->setup.name, "Base of the JACK client names (default tarvok-measure)");
  // No range is set for the two window options here; their values reach SetImpulseWindow as given,
  // before anything is played.
  measure->add_option("--window-ms", line->windowMs, "Length of the response kept (default 500)");
  measure->add_option("--pre-ms", line->preMs, "The kept response starts this long before the earliest first sound (default 1)");
  measure->add_flag("--allow-drift", line->options.allowDrift, "As for impulse (one server's clock does not drift)");
  // Nothing is played while parsing: main calls the stored closure once parsing has succeeded and
  // its interruption handling is in place.
  measure->callback([line, &run] { run = [line] { return RunMeasure(*line); }; });
}

}  // namespace tarvok
