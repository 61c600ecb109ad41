// tarvok targets: the target curves the 3D stage shapes the filters toward (the sound target setting, 0 to 4),
// band by band as the effect sums them, and with --rate their summed response at a few
// frequencies, computed by the effect's own curve design.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "apo/dsp/target_curve.h"
#include "apo/settings/registry_layout.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/measure/target_list.h"

namespace tarvok {
namespace {

struct TargetsLine {
  int64_t rate = -1;  // -1 (not given): no response, only the bands
  bool json = false;
};

int RunTargets(const TargetsLine& line) {
  if (line.rate != -1 && (line.rate < 1 || line.rate > 384000)) throw UsageError("--rate " + std::to_string(line.rate) + ": must be 1 to 384000");
  PrintTargets(line.rate, line.json);
  return 0;
}

}  // namespace

void AddTargetsCommand(CLI::App& app, CommandRun& run) {
  auto line = std::make_shared<TargetsLine>();
  CLI::App* targets = app.add_subcommand("targets", std::string("List the target curves of the 3D stage (") +
                                                        kSoundTargetSetting.name.Text() + " 0 to " +
                                                        std::to_string(kBuiltInSoundTargetCount - 1) + ")");
  targets->footer("Lists each target curve by number with its bands (type, frequency, gain, and the width of a peak),\n"
                  "as the effect sums them. With --rate R also the summed response at a few frequencies below R/2,\n"
                  "computed with the effect's curve design at that rate.");
  targets->add_option("--rate", line->rate, "Also show each curve's response at this stream rate, 1 to 384000 Hz");
  targets->add_flag("--json", line->json, "Print as JSON");
  targets->callback([line, &run] { run = [line] { return RunTargets(*line); }; });
}

}  // namespace tarvok
