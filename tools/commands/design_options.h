// The options that shape a correction design, shared by `tarvok design` and `tarvok plot design`
// so that the picture shows the design the same command line makes.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "tools/measure/correction_design.h"

namespace tarvok {

// --smoothing, --window-cycles, --target (into `target`, parsed later with ParseTarget),
// --max-boost, --max-cut, --from, --to, --keep-level.
void AddDesignOptions(CLI::App* command, DesignOptions& options, std::string& target);

}  // namespace tarvok
