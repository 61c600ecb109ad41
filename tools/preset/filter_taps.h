// Filter taps as the tool handles them: doubles where 1.0 is the convolver's unit gain, stored in
// presets as signed 24-bit integers where 2^22 is 1.0 (so the 24-bit range leaves 6 dB of
// headroom, -2.0 to just below 2.0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apo/settings/preset_plan.h"

namespace tarvok {

inline constexpr int kPresetFilterTaps = kPlannedTaps;  // the only length the effect loads
inline constexpr double kUnityTap = kTapUnity;          // 2^22
inline constexpr int32_t kMaxTap = 8388607;     // 2^23 - 1
inline constexpr int32_t kMinTap = -8388608;    // -2^23

// Where a tap leaves the 24-bit range.
struct TapOverflow {
  size_t index;  // tap position
  double value;  // the tap as a float
};

// Rounds each tap to the nearest 24-bit step; the first tap beyond the range is reported instead
// (nothing is clipped).
std::optional<TapOverflow> QuantizeTaps(const std::vector<double>& taps, std::vector<int32_t>* fixed);

// Makes a response kPresetFilterTaps long: a longer one is cut with a raised-cosine fade over its
// last `fadeTaps` kept taps, a shorter one padded with zeros. Returns what was done, for the note
// the tool prints ("" when the length was already right); a cut names the energy it removed (the
// faded and the dropped taps) in dB relative to the whole response.
std::string FitTaps(std::vector<double>& taps, int fadeTaps = 64);

// What makes `taps` (at `rate`) look like a measured response rather than a correction filter:
// silence before a late peak (the sound's travel to the microphone), energy past the 1024 taps the
// effect loads, or a decay longer than them (a room's reverberation). A correction filter has its
// energy at its start and within its taps. "" when none of these holds; else the signs found,
// e.g. "silent for 8.3 ms before its peak, -12 dB of its energy past tap 1024".
std::string MeasuredResponseSigns(const std::vector<double>& taps, uint32_t rate);

}  // namespace tarvok
