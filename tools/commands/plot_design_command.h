// tarvok plot design: the correction `tarvok design` would make, drawn per channel.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/commands/commands.h"

namespace tarvok {

void AddPlotDesignCommand(CLI::App& plot, CommandRun& run);

}  // namespace tarvok
