// The default machine's example preset: a plausible loudspeaker correction for both channels at
// every supported sample rate, made deterministically (no measurement involved).
#pragma once

#include <cstdint>
#include <vector>

namespace tarvok {

// The rates the example preset carries filters for.
inline constexpr uint32_t kExampleRates[] = {32000, 44100, 48000, 88200, 96000, 192000};

// The correction for one channel (0 or 1) at one rate: 1024 taps, 1.0 being unit gain. A
// minimum-phase cascade (bass shelf lift, presence dip, gentle treble tilt, overall trim so that
// no frequency is raised above 0 dB) whose tail is faded out within the 1024 taps.
std::vector<double> ExampleCorrectionTaps(int channel, uint32_t sampleRate);

// The stored preset: channels 0 and 1, unit channel and master gains, one filter per rate.
std::vector<unsigned char> ExamplePresetBytes();

}  // namespace tarvok
