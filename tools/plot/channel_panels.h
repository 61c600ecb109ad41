// The three panels of one channel's filters (magnitude, group delay in ms, impulse response), as
// `plot preset` and `plot effect` draw them, one column per channel.
#pragma once

#include <string>
#include <vector>

#include "tools/plot/plot_figure.h"

namespace tarvok {

// Three panels of one channel: magnitude, group delay (ms), impulse response.
struct ChannelPanels {
  Panel magnitude, delay, impulse;
  std::vector<const std::vector<double>*> magnitudes, delays, taps;  // for the axis limits
};

// Empty panels titled for the channel, over frequency up to `nyquist`, and over all the taps.
ChannelPanels StartChannelPanels(const std::string& title, double nyquist);
// Fits the axes to the curves (and the impulse panel to the taps where the energy is), once the
// curves and their pointers are in.
void FinishChannelPanels(ChannelPanels& p);

}  // namespace tarvok
