// tarvok machine get / set: the five settings and the endpoint's SpeakerMode and BypassRequest of
// a machine file, read and written without editing the file by hand.
#pragma once

#include "tools/commands/commands.h"

namespace tarvok {

void AddMachineSettingCommands(CLI::App& machine, CommandRun& run);

}  // namespace tarvok
