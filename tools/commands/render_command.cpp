// tarvok render IN OUT: the command line of the render.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/commands/commands.h"
#include "tools/machine/machine.h"
#ifdef TARVOK_WITH_PLOTS
#include "tools/plot/plot_figure.h"
#include "tools/plot/plot_render.h"
#endif
#include "tools/base/tool_error.h"
#include "tools/render/render.h"

namespace tarvok {
namespace {

// at and set hold raw words until RunRender turns them into options.changes and options.initial;
// the settings of the render itself are parsed straight into options.
struct RenderCommandLine {
  RenderOptions options;
  std::vector<std::string> at;   // SECONDS NAME=VALUE [NAME=VALUE ...] groups, flattened
  std::vector<std::string> set;  // NAME=VALUE before the stream starts
  bool json = false;
  bool quiet = false;
  std::string plot;  // --plot: a picture of the render
  std::string csv;   // --csv: its data
};

// An '=' anywhere is enough, so in a --at group a path such as a=b.wav counts as an assignment.
bool IsAssignment(const std::string& word) { return word.find('=') != std::string::npos; }

// A --at group swallows what follows it up to the next option, so IN or OUT given after it end up
// in the group: they are the words that are neither a time nor an assignment, after the group's
// assignments, and fill whichever of IN and OUT is still empty.
void GroupAtWords(const std::vector<std::string>& words, RenderOptions& options) {
  std::vector<std::string> positionals;
  // Each round reads one time with its assignments, or sets one file name aside. For 1.5 A=1 B=2 3
  // A=0 out.wav, i goes 0, 3, 5, 6: two changes at 1.5, one at 3, and out.wav is kept for later.
  for (size_t i = 0; i < words.size();) {
    const std::string& word = words[i];
    // The loop below consumes the assignments after a time, so one met here has no time of its
    // own: it opens the group or follows a file name.
    if (IsAssignment(word)) throw UsageError("--at " + word + ": SECONDS comes before NAME=VALUE");
    double seconds = 0;
    try {
      size_t used = 0;
      // stod accepts a leading number and ignores the rest, so the length is compared: for 2nd.wav
      // it uses 1 of 7 characters, and the word is not mistaken for 2 seconds.
      seconds = std::stod(word, &used);
      if (used != word.size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      // Only after a group can a word be IN or OUT that the group swallowed.
      if (i > 0 && (IsAssignment(words[i - 1]) || !positionals.empty())) {
        // Reached for the first file name after an assignment, or for a further one after that: in
        // 1 A=1 in.wav out.wav the second passes because positionals is no longer empty.
        positionals.push_back(word);
        ++i;
        continue;
      }
      throw UsageError("--at " + word + ": SECONDS must be a number");
    }
    size_t next = i + 1;
    // A time without an assignment is an error, which also refuses a file whose name is a plain
    // number: in 1 A=1 7, the 7 is read as SECONDS.
    if (next == words.size() || !IsAssignment(words[next])) {
      throw UsageError("--at " + word + ": expected NAME=VALUE after SECONDS");
    }
    for (; next < words.size() && IsAssignment(words[next]); ++next) {
      options.changes.push_back(ParseSettingChange(seconds, words[next]));
    }
    // next is at least i + 2 here, so the loop moves on.
    i = next;
  }
  // Filled in the order met: if IN came before --at, its field is already set and the first kept
  // word becomes OUT.
  for (const std::string& word : positionals) {
    if (options.input.empty()) {
      options.input = word;
    } else if (options.output.empty()) {
      options.output = word;
    } else {
      throw UsageError(word + ": one IN and one OUT only");
    }
  }
}

int RunRender(const RenderCommandLine& line) {
  // A copy, because line is const and the groups still add changes and perhaps IN and OUT.
  RenderOptions options = line.options;
  GroupAtWords(line.at, options);
  // Checked here, not with required() on the options, because a --at group may have taken these
  // words and the parser would then report them missing.
  if (options.input.empty()) throw UsageError("render: IN is required (see tarvok render --help)");
  if (options.output.empty()) throw UsageError("render: OUT is required (see tarvok render --help)");
  for (const std::string& assignment : line.set) options.initial.push_back(ParseSetting("--set", assignment));
  if (line.quiet) options.progress = false;
#ifdef TARVOK_WITH_PLOTS
  if (!line.plot.empty()) PictureFormatOf(line.plot);  // a usage error before the render
  if ((!line.plot.empty() || !line.csv.empty()) && (options.input == "-" || options.output == "-")) {
    // The picture reads both files again once the render is done.
    throw UsageError("--plot and --csv need IN and OUT to be files, not -");
  }
#endif
  const RenderSummary summary = Render(options);
#ifdef TARVOK_WITH_PLOTS
  // --csv alone is enough; the picture path is then empty. Drawing comes after Render because it
  // needs the summary.
  if (!line.plot.empty() || !line.csv.empty()) PlotRender(RenderPlotRequestOf(summary, line.plot, line.csv));
#endif
  // Placed after the render and the plot, so --quiet drops the warnings and the summary but no
  // work.
  if (line.quiet) return 0;
  // Warnings go to standard error whatever the report format, so they do not mix with JSON on
  // standard output.
  for (const std::string& warning : summary.warnings) std::fprintf(stderr, "tarvok: warning: %s\n", warning.c_str());
  // Standard output may be carrying the audio.
  std::FILE* report = options.output == "-" ? stderr : stdout;
  // The temporary string behind c_str() lives until the end of this statement, long enough for
  // fputs.
  std::fputs(line.json ? summary.Json().c_str() : summary.Text().c_str(), report);
  return 0;
}

}  // namespace

// Binds the options into a shared RenderCommandLine and leaves a job in run; nothing is rendered
// while parsing.
void AddRenderCommand(CLI::App& app, CommandRun& run) {
  auto line = std::make_shared<RenderCommandLine>();
  CLI::App* render = app.add_subcommand(
      "render",
      "Run the effect on an audio file as the audio engine would");
  render->footer(std::string(kOwnRegistry ? "Works on this computer's registry, registers the module,\n"
                                           : "Loads the machine (a registry file, or the built-in default machine), registers the module,\n") +
      "creates the effect on the render endpoint, negotiates the format with IsInputFormatSupported /\n"
      "IsOutputFormatSupported and takes the effect's suggestion, locks with real connection\n"
      "descriptors and calls APOProcess with BUFFER_VALID buffer by buffer, the last one partial.\n"
      "OUT has the input's rate and channels (and the speaker positions of a WAVE_FORMAT_EXTENSIBLE\n"
      "input), 32-bit float unless --bits says otherwise; by default the effect's reported latency is\n"
      "removed from the start and the tail is flushed with silence, so OUT is aligned with IN and has\n"
      "its length. IN or OUT may be - for standard input or output (the summary then goes to standard\n"
      "error); a FIFO or a device is written as it is, a symlink's target is written, and a regular\n"
      "file appears only when complete. Into a pipe, FLAC and AU flow as they are made; the other\n"
      "containers write their length at the end, so they arrive once the render is done. Samples\n"
      "that do not fit the output (beyond the integer range, or beyond -1.0..1.0 in float) are\n"
      "counted as clipped, with a warning.\n"
      "Settings (--set, --at):\n" + SettingMeaningsText() + "\n"
      "Warnings on standard error say when the effect will not do what the settings suggest: no filter\n"
      "for the rate, automatic volume or 3D unavailable at the rate, a bypass by speaker mode or request.");
  render->add_option("IN", line->options.input, "Audio file to process (anything libsndfile reads), - for standard input");
  render->add_option("OUT", line->options.output, "Output file, - for standard output");
  render->add_option("--registry", line->options.registry,
                     kOwnRegistry ? kRegistryOptionHelp : "Machine registry file to run on (default: the built-in default machine)");
  render->add_option("--endpoint", line->options.endpoint,
                     "Render endpoint GUID (default: the machine's first active render endpoint)");
  // Range refuses other values at parse time; 1 << 20 is 1048576, and both bounds are int64_t
  // because the template takes one type.
  render->add_option("--buffer-frames", line->options.bufferFrames,
                     "Maximum frames per buffer, the connections' u32MaxFrameCount, 1 to 1048576 (default: 10 ms of frames)")
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 20));
  render->add_option("--format", line->options.format,
                     "Container of OUT: wav, flac, w64, aiff or caf (also rf64, au; default: from OUT's extension, wav for -)");
  render->add_option("--bits", line->options.bits,
                     "Samples of OUT: 16, 24, 32 (integer) or float (default: float; 24 for flac)");
  render->add_flag("--no-dither", line->options.noDither,
                   "Round integer output without the default TPDF dither of one step either way");
  render->add_flag("--tail", line->options.tail,
                   "Keep the filter's and the effect's tail after the input ends: silence is fed until the output\n"
                   "has decayed below -120 dBFS, at most the filter length (1024) plus the latency");
  render->add_flag("--in-place", line->options.inPlace, "One buffer for the input and the output connection");
  render->add_flag("--raw", line->options.raw,
                   "Write the stream as the effect produced it: the latency stays at the start, no flush");
  render->add_option("--set", line->set,
                     "Write the setting NAME (see below) before the stream starts: the effect starts with it, no\n"
                     "cross-fade (unlike --at 0). Repeatable.")
      ->type_name("NAME=VALUE");
  // Needs at least two words, a time and one assignment, and has no practical upper limit.
  // Repeated --at options are appended to the same flat list, so --at 1 A=1 --at 2 A=0 arrives as
  // 1, A=1, 2, A=0 and GroupAtWords finds the borders again.
  render
      ->add_option("--at", line->at,
                   "When the stream reaches SECONDS of OUT, write the settings NAME into the registry:\n"
                   + SettingNamesText() + "\n"
                   "(SpeakerMode and BypassRequest are the endpoint's " + kEndpointFxPropertiesKeyName.Text() + " values).\n"
                   "The stream then pauses until the effect has taken the change: its watcher threads have\n"
                   "read it, rebuilt what it changes and come to rest. So the first frame of OUT that the\n"
                   "change can affect is frame round(SECONDS x rate), on every run and on any machine; a\n"
                   "change of the signal path cross-fades over 8191 frames from there. Repeatable.")
      ->type_name("SECONDS NAME=VALUE [NAME=VALUE ...]")
      ->expected(2, CLI::detail::expected_max_vector_size)
      ->allow_extra_args(true);
  render->add_option("--module", line->options.module,
                     "The effect module to load (default: $TARVOK_MODULE, else the one built with this tool)");
  render->add_flag("--stage-levels", line->options.stageLevels,
                   "Measure the level between the stages even when the output did not clip (it renders twice more)");
  render->add_flag("--json", line->json, "Print the summary as JSON");
  render->add_flag("-q,--quiet", line->quiet, "Print nothing but errors: no summary, no warnings, no progress");
#ifdef TARVOK_WITH_PLOTS
  // In a build without plots these two options do not exist, so giving them is a parse error.
  render->add_option("--plot", line->plot,
                     "Also draw IN's and OUT's spectra and levels, cross-fades marked (.png, .svg or .pdf)");
  render->add_option("--csv", line->csv, "Also write the --plot picture's data as CSV");
#endif
  render->callback([line, &run] { run = [line] { return RunRender(*line); }; });
}

}  // namespace tarvok
