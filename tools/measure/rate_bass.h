// How much bass correction a preset's filters keep at the high rates: 1024 taps span 21.3 ms at
// 48000 Hz, half that at 96000 Hz, and 192000 Hz streams get the 96000 Hz filter's first 512
// taps (5.3 ms), too short for what a room needs below 200 Hz.
#pragma once

#include <string>

#include "apo/settings/preset.h"

namespace tarvok {

// One line per filtered channel with 48000 and 96000 Hz filters: the largest 1/6-octave
// difference over 40-200 Hz of the 96000 and 192000 Hz streams' filters from the 48000 Hz one
// ("" when no channel has both).
std::string BassAtRatesText(const Preset& preset);

}  // namespace tarvok
