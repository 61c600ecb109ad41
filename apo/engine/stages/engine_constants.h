// The engine's fixed numbers, each defined once.
#pragma once

#include <cstdint>

#include "apo/dsp/filter_synthesis.h"
#include "platform/win32.h"

namespace engine {

inline constexpr int kSlotCount = 2;           // one current slot, one prepared or fading out
inline constexpr int kConvolvedChannels = 2;   // channels 0 and 1 run through a convolver
inline constexpr int kDelayedChannels = 8;     // channels delayed before a stream is locked
// Every channel leaves the engine this many frames late: the convolvers' smallest block, and
// the delay of every channel that is not convolved.
inline constexpr int32_t kLatencyFrames = 64;
inline constexpr int32_t kConvolverLength = 1024;  // taps of each channel filter
// A slot made current starts at 1.0 and fades in over kFadeEnd - 1 frames.
inline constexpr float kFadeEnd = 8192.0f;
inline constexpr float kFadeStart = 1.0f;
// The synthesis writes this many doubles, of which the first kConvolverLength are the filter.
inline constexpr int32_t kSynthesisWorkSize = kSynthesisMaxTaps;
// (Which filter a stream rate gets, and the 192000 -> 96000 spread, is the preset plan's rule.)

}  // namespace engine
