/*
 * Binds the design options to objects of the caller: CLI11 writes into `options` and `target`
 * during parsing, so both must outlive it.
 */
#include "tools/commands/design_options.h"

namespace tarvok {

void AddDesignOptions(CLI::App* command, DesignOptions& options, std::string& target) {
  // The defaults named in these help texts are plain words. An option that is not given leaves its
  // field as the caller had it, so a changed default must be changed in both places.
  command->add_option("--smoothing", options.smoothingFraction,
                      "1/N-octave smoothing of the measurement (default 6; 0: none)");
  command->add_option("--window-cycles", options.windowCycles,
                      "Instead of smoothing, a frequency-dependent window of this many periods (e.g. 15)");
  command->add_option("--target", target, "flat (default), tilt=DB, or a house-curve FILE");
  command->add_option("--max-boost", options.maxBoostDb, "Largest boost in dB (default 6)");
  command->add_option("--max-cut", options.maxCutDb, "Largest cut in dB (default 20)");
  command->add_option("--from", options.fromHz, "Lowest corrected frequency in Hz (default 40)");
  command->add_option("--to", options.toHz, "Highest corrected frequency in Hz (default 18000)");
  command->add_flag("--keep-level", options.keepLevel,
                    "Keep the boosts: lower the filters only to the boost limit, not to 0 dB");
}

}  // namespace tarvok
