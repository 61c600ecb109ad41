/*
 * Brings a filter response into the form presets store. FitTaps sets its length in place on the
 * doubles, and QuantizeTaps turns doubles into 24-bit integers, so a response of another length
 * goes through FitTaps first.
 */
#include "tools/filter_taps.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace tarvok {

std::optional<TapOverflow> QuantizeTaps(const std::vector<double>& taps, std::vector<int32_t>* fixed) {
  fixed->clear();
  fixed->reserve(taps.size());
  for (size_t i = 0; i < taps.size(); ++i) {
    const double scaled = std::nearbyint(taps[i] * kUnityTap);
    // Tested after rounding and before the cast, so a tap that only rounds out of range is caught
    // too: 1.0 becomes 4194304, but 2.0 becomes 8388608, one above kMaxTap. The taps before it
    // remain in fixed.
    if (!(scaled >= kMinTap && scaled <= kMaxTap)) return TapOverflow{i, taps[i]};  // NaN fails too
    fixed->push_back(static_cast<int32_t>(scaled));
  }
  return std::nullopt;
}

std::string FitTaps(std::vector<double>& taps, int fadeTaps) {
  const size_t original = taps.size();
  if (original == static_cast<size_t>(kPresetFilterTaps)) return "";
  if (original < static_cast<size_t>(kPresetFilterTaps)) {
    taps.resize(kPresetFilterTaps, 0.0);
    return "padded " + std::to_string(original) + " taps with zeros to " + std::to_string(kPresetFilterTaps);
  }
  double total = 0.0;
  for (double tap : taps) total += tap * tap;
  // The full copy lets the loss below count both what the fade takes and the dropped tail.
  const std::vector<double> uncut = taps;
  taps.resize(kPresetFilterTaps);
  // Raised-cosine fade: the first faded tap keeps almost all of its value, the last goes to 0.
  for (int i = 0; i < fadeTaps; ++i) {
    const double phase = static_cast<double>(i + 1) / fadeTaps;
    taps[kPresetFilterTaps - fadeTaps + i] *= 0.5 * (1.0 + std::cos(std::numbers::pi * phase));
  }
  double lost = 0.0;
  for (size_t i = 0; i < uncut.size(); ++i) {
    const double kept = i < taps.size() ? taps[i] : 0.0;
    lost += (uncut[i] - kept) * (uncut[i] - kept);
  }
  std::string energy = "nothing but zeros was cut off";
  if (lost > 0.0 && total > 0.0) {
    char text[64];
    // Both sums are energies, hence the factor 10: losing a thousandth prints -30.0 dB.
    std::snprintf(text, sizeof(text), "the part cut off held %.1f dB of the energy", 10.0 * std::log10(lost / total));
    energy = text;
  }
  return "cut " + std::to_string(original) + " taps to " + std::to_string(kPresetFilterTaps) + " with a " +
         std::to_string(fadeTaps) + "-tap fade-out; " + energy;
}

}  // namespace tarvok
