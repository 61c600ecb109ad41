// tarvok render IN OUT: the command line of the render.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/commands.h"
#include "tools/render.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

// Filled by the parser through the references that AddRenderCommand hands out, and read by
// RunRender only after parsing.
struct RenderCommandLine {
  RenderOptions options;
  std::vector<std::string> at;  // SECONDS NAME=VALUE pairs, flattened
  bool json = false;
};

// Turns the flattened --at values into setting changes, renders, then reports. The warning goes to
// standard error, so standard output holds just the summary and stays parseable with --json; an
// input that ended early still returns 0.
int RunRender(const RenderCommandLine& line) {
  // A copy, because the parsed command line is const and the changes are appended to the options.
  RenderOptions options = line.options;
  // Steps by pairs: {"1.5", "NAME=1", "3", "NAME=0"} gives one change at 1.5 s and one at 3 s, in
  // the order given.
  for (size_t i = 0; i + 1 < line.at.size(); i += 2) {
    double seconds = 0;
    try {
      size_t used = 0;
      seconds = std::stod(line.at[i], &used);
      // std::stod stops quietly at the first character it cannot use: for "1.5x" it returns 1.5
      // with `used` at 3 of 4 characters. Throwing here sends that case to the same usage error as
      // text that is no number or is out of range.
      if (used != line.at[i].size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      throw UsageError("--at " + line.at[i] + " " + line.at[i + 1] + ": SECONDS must be a number");
    }
    options.changes.push_back(ParseSettingChange(seconds, line.at[i + 1]));
  }
  const RenderSummary summary = Render(options);
  if (summary.inputEndedEarly) {
    std::fprintf(stderr, "tarvok: warning: %s: the data ended after %lld frames; the header claims %lld\n",
                 summary.input == "-" ? "standard input" : summary.input.c_str(),
                 static_cast<long long>(summary.inputFrames), static_cast<long long>(summary.inputClaimedFrames));
  }
  std::fputs(line.json ? summary.Json().c_str() : summary.Text().c_str(), stdout);
  return 0;
}

}  // namespace

void AddRenderCommand(CLI::App& app, CommandRun& run) {
  // The options below bind to fields of this object, and parsing happens after this function has
  // returned. The callback's copy of the pointer keeps the object alive until then, and the copy
  // inside `run` keeps it for the render itself.
  auto line = std::make_shared<RenderCommandLine>();
  CLI::App* render = app.add_subcommand(
      "render",
      "Run the effect on an audio file as the audio engine would");
  render->footer("Loads the machine (a registry file, or the built-in default machine), registers the module,\n"
      "creates the effect on the render endpoint, negotiates the format with IsInputFormatSupported /\n"
      "IsOutputFormatSupported and takes the effect's suggestion, locks with real connection\n"
      "descriptors and calls APOProcess with BUFFER_VALID buffer by buffer, the last one partial.\n"
      "OUT is written as 32-bit float with the input's rate and channels; by default the effect's\n"
      "reported latency is removed from the start and the tail is flushed with silence, so OUT is\n"
      "aligned with IN and has its length.");
  render->add_option("IN", line->options.input, "Audio file to process (anything libsndfile reads)")->required();
  render->add_option("OUT", line->options.output, "Output file (.wav, .w64, .rf64, .caf, .aiff or .au)")->required();
  render->add_option("--registry", line->options.registry,
                     "Machine registry file to run on (default: the built-in default machine)");
  render->add_option("--endpoint", line->options.endpoint,
                     "Render endpoint GUID (default: the machine's first active render endpoint)");
  // The parser rejects values outside 1 to 1048576 frames, so a zero or negative size given here
  // does not reach the render.
  render->add_option("--buffer-frames", line->options.bufferFrames,
                     "Maximum frames per buffer, the connections' u32MaxFrameCount (default: 10 ms of frames)")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 20));
  render->add_flag("--in-place", line->options.inPlace, "One buffer for the input and the output connection");
  render->add_flag("--raw", line->options.raw,
                   "Write the stream as the effect produced it: the latency stays at the start, no flush");
  // Each --at takes exactly two values. Without the ban on extra arguments, a vector option could
  // go on to swallow IN or OUT when they follow it; repeated --at options still add their pairs to
  // the same vector.
  render
      ->add_option("--at", line->at,
                   "When the stream reaches SECONDS of OUT, write the setting NAME into the registry:\n"
                   + SettingNamesText() + "\n"
                   "(SpeakerMode and BypassRequest are the endpoint's FxProperties values).\n"
                   "The stream then pauses until the effect has taken the change: its watcher threads have\n"
                   "read it, rebuilt what it changes and come to rest. So the first frame of OUT that the\n"
                   "change can affect is frame round(SECONDS x rate), on every run and on any machine; a\n"
                   "change of the signal path cross-fades over 8191 frames from there. Repeatable.")
      ->type_name("SECONDS NAME=VALUE")
      ->type_size(2)
      ->allow_extra_args(false);
  render->add_option("--module", line->options.module,
                     "The effect module to load (default: $TARVOK_MODULE, else the one built with this tool)");
  render->add_flag("--json", line->json, "Print the summary as JSON");
  // Parsing only stores the work in `run`, and the caller starts it later. `run` is captured by
  // reference, so it must outlive the parse.
  render->callback([line, &run] { run = [line] { return RunRender(*line); }; });
}

}  // namespace tarvok
