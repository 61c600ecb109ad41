// The demo's test signal: a few seconds of music-like stereo material made deterministically — a
// chord pad, a kick and noise-burst snare and hi-hat pattern, and a slow sine sweep riding on top,
// panned so that the 3D stage has something to work on.
#pragma once

#include <vector>

namespace tarvok {

// Interleaved stereo at `sampleRate`, `seconds` long, peaking about 6 dB below full scale.
std::vector<float> DemoSignal(int sampleRate, double seconds);

}  // namespace tarvok
