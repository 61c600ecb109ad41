// The filter the effect loads into a channel's convolver for a stream rate, worked out in the
// tool by the slot build's own channel-filter step (apo/engine/stages/channel_filter.h) with the
// effect's curve design and minimum-phase synthesis (apo/dsp): the taps the preset's plan names
// for the rate (the 96000 ones spread over the even taps at 192000), resynthesised with the
// target curve when the 3D switch is on, the measured taps when it is off or the synthesis
// fails, nothing for a channel the plan passes through.
//
// The tool links apo/dsp for this only. Its FFTW planner lock is then the tool's copy, not the
// module's: the plot commands that use it never load the module, so no planner call of the
// module's can run beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apo/settings/preset.h"
#include "tools/measure/target_curve_levels.h"

namespace tarvok {

struct LoadedFilter {
  bool convolved = false;         // a filter is loaded (else the channel passes through)
  bool synthesised = false;       // the loaded taps are the minimum-phase resynthesis
  std::string text;               // how the effect treats the channel, short enough for a title
  uint32_t designRate = 0;        // the rate of the preset taps used
  std::vector<double> measured;   // the preset's taps as the stream rate uses them, 1.0 unity
  std::vector<double> loaded;     // the taps the convolver is given (single precision values)
  double channelGain = 1.0;       // linear, applied after the convolver
};

// `threeD`: the 3D switch (the synthesis runs whenever it is on); `target`: the sound target
// (outside 0 to 4: a flat curve).
LoadedFilter FilterTheEffectLoads(const Preset& preset, int channel, uint32_t streamRate, bool threeD,
                                  int32_t target);

}  // namespace tarvok
