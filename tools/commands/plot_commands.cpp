// tarvok plot preset / targets / effect / render: pictures (and their data) of a preset's filters,
// the 3D stage's target curves, the filters the effect really loads, and a render.
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/plot_design_command.h"
#include "tools/plot/plot_effect.h"
#include "tools/plot/plot_output.h"
#include "tools/plot/plot_preset.h"
#include "tools/plot/plot_render.h"
#include "tools/plot/plot_targets.h"

namespace tarvok {
namespace {

// CLI11 keeps references to these strings and writes them while parsing, so output has to live
// until the parse is over; the callers pass a member of an object that their callback's shared_ptr
// keeps alive.
void AddOutputOptions(CLI::App* command, PlotOutput& output) {
  command->add_option("-o,--output", output.picture, "Picture to write: .png, .svg or .pdf");
  command->add_option("--csv", output.csv, "Write the plotted data as CSV (frequency, value columns per curve)");
  command->add_option("--size", output.size, "Picture size WIDTHxHEIGHT in pixels (points for SVG and PDF)");
}

// Paths and fade times are parsed straight into request, while the picture, CSV and size texts
// land in output and reach request through RunPlotRender.
struct RenderLine {
  RenderPlotRequest request;
  PlotOutput output;
};

int RunPlotRender(RenderLine line) {
  // Needed just to receive the width and height that belong to --size; nothing is drawn into it
  // here.
  Figure sizes;
  CheckPlotOutput(line.output, "plot render", sizes);
  line.request.picture = line.output.picture;
  line.request.csv = line.output.csv;
  // Without --size the request keeps the width and height it was built with; copying
  // unconditionally would put the Figure's values in their place.
  if (!line.output.size.empty()) {
    line.request.width = sizes.widthPixels;
    line.request.height = sizes.heightPixels;
  }
  for (double start : line.request.fadeStarts) {
    // Written as a negated >= so that nan is refused along with negative times: nan >= 0 is false,
    // whereas a test for start < 0 would let it pass. A start of 0 is accepted.
    if (!(start >= 0)) throw UsageError("--fade " + std::to_string(start) + ": the time must be 0 or later");
  }
  PlotRender(line.request);
  return 0;
}

}  // namespace

// Parsing does no plotting: the callback of the chosen subcommand stores a job in run, for the
// caller to execute later. The callbacks hold run by reference, so it must outlive the parse.
void AddPlotCommands(CLI::App& app, CommandRun& run) {
  CLI::App* plot = app.add_subcommand("plot", "Draw a preset's filters, the target curves, what the effect loads, or a render");
  plot->require_subcommand(1);
  plot->footer("Pictures are PNG, SVG or PDF, chosen by the extension of -o; --csv writes the same curves as\n"
               "numbers: tables headed by a \"# name\" line and a line of column names, separated by an\n"
               "empty line, an empty cell where a curve has no value.");

  // Shared ownership, since this function returns before the command line is parsed: the option
  // bindings refer to the fields, and the callback's copy of the pointer keeps them in place.
  auto preset = std::make_shared<PresetPlotRequest>();
  CLI::App* presetCommand = plot->add_subcommand("preset", "Magnitude, group delay and impulse response of a preset's filters");
  presetCommand->footer("One column per channel, one curve per rate; bypassed channels are marked, their stored\n"
                        "filters labelled as not used. The channel gain and the master gain are named in the legend.");
  presetCommand->add_option("PRESET", preset->file, "Preset file")->required();
  presetCommand->add_option("--channel", preset->channels, "Only this channel (repeatable)");
  presetCommand->add_option("--rate", preset->rate, "Only the filters for this rate");
  AddOutputOptions(presetCommand, preset->output);
  // The outer lambda fires once this subcommand is parsed; the inner one takes its own copy of the
  // pointer, so the request lives as long as the stored job.
  presetCommand->callback([preset, &run] { run = [preset] { PlotPreset(*preset); return 0; }; });

  auto targets = std::make_shared<TargetsPlotRequest>();
  CLI::App* targetsCommand = plot->add_subcommand("targets", "The 3D stage's five target curves and their bands");
  targetsCommand->add_option("--rate", targets->rate, "Sample rate of the curve design (default 48000)");
  AddOutputOptions(targetsCommand, targets->output);
  targetsCommand->callback([targets, &run] { run = [targets] { PlotTargets(*targets); return 0; }; });

  auto effect = std::make_shared<EffectPlotRequest>();
  CLI::App* effectCommand = plot->add_subcommand("effect", "The filters the effect really loads at a rate, with the current settings");
  effectCommand->footer("For channels 0 and 1: the measured filter beside the one the convolver gets (with the 3D switch\n"
                        "on, the minimum-phase resynthesis with the target curve), and the total with the channel and\n"
                        "master gains. Worked out with the effect's own curve design and synthesis.");
  effectCommand->add_option("--registry", effect->registry, "Machine registry file (default: the built-in default machine)");
  effectCommand->add_option("--endpoint", effect->endpoint, "Render endpoint GUID (default: the first active one)");
  effectCommand->add_option("--rate", effect->rate, "Stream sample rate (default 48000)");
  AddOutputOptions(effectCommand, effect->output);
  effectCommand->callback([effect, &run] { run = [effect] { PlotEffect(*effect); return 0; }; });

  auto render = std::make_shared<RenderLine>();
  CLI::App* renderCommand = plot->add_subcommand("render", "Spectra and levels of a render's input and output");
  renderCommand->footer("The long-term average spectra (1/6 octave) of IN and OUT and their difference; the level over\n"
                        "time of both and the gain between them (the automatic volume, plus the filters' broadband\n"
                        "gain). `tarvok render ... --plot FILE` draws the same and marks its cross-fades itself.");
  renderCommand->add_option("IN", render->request.input, "The file that was rendered")->required();
  renderCommand->add_option("OUT", render->request.output, "The render's output")->required();
  renderCommand->add_option("--fade", render->request.fadeStarts, "Mark a cross-fade starting at SECONDS (repeatable)");
  AddOutputOptions(renderCommand, render->output);
  // The one job here that goes through a helper: -o, --csv and --size must first move from output
  // into request.
  renderCommand->callback([render, &run] { run = [render] { return RunPlotRender(*render); }; });

  // Attached to the same parent, so design counts towards the one subcommand that plot requires,
  // and it fills the same run.
  AddPlotDesignCommand(*plot, run);
}

}  // namespace tarvok
