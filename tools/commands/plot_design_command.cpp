/*
 * Registers a subcommand that parses a measurement, the design options and the output paths into
 * one shared request, then stores a job in the caller's run that hands this request to PlotDesign;
 * the drawing happens when that job is executed, not while parsing.
 */
#include "tools/commands/plot_design_command.h"

#include <memory>

#include "tools/commands/design_options.h"
#include "tools/plot/plot_design.h"

namespace tarvok {

void AddPlotDesignCommand(CLI::App& plot, CommandRun& run) {
  // Held by shared_ptr because the option bindings below are used after this function has
  // returned.
  auto design = std::make_shared<DesignPlotRequest>();
  CLI::App* command = plot.add_subcommand("design", "The correction `tarvok design` makes of a measurement, per channel");
  command->footer("Per channel of IR, 1/6-octave smoothed (as the design smooths): the measured response, the\n"
                  "target, the 1024-tap filter and the predicted corrected response, with the filter's limits\n"
                  "and every band not corrected within 1 dB shaded. Takes the options of `tarvok design`.");
  command->add_option("IR", design->response, "Measured impulse responses (one channel per loudspeaker)")->required();
  AddDesignOptions(command, design->options, design->target);
  command->add_option("-o,--output", design->picture, "Picture to write: .png, .svg or .pdf");
  command->add_option("--csv", design->csv, "Write the plotted curves as CSV");
  command->callback([design, &run] { run = [design] { PlotDesign(*design); return 0; }; });
}

}  // namespace tarvok
