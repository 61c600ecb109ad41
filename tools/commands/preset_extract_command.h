// tarvok preset extract: each channel's filter for each rate of a preset written as a one-channel
// 32-bit float WAV file, 1.0 being the convolver's unit gain, so that filters can be looked at and
// reused (the built-in example's too).
#pragma once

#include "tools/commands/commands.h"

namespace tarvok {

void AddPresetExtractCommand(CLI::App& preset, CommandRun& run);

}  // namespace tarvok
