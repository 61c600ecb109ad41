#include "tools/filter_taps.h"

#include <cmath>
#include <numbers>

namespace tarvok {

std::optional<TapOverflow> QuantizeTaps(const std::vector<double>& taps, std::vector<int32_t>* fixed) {
  fixed->clear();
  fixed->reserve(taps.size());
  for (size_t i = 0; i < taps.size(); ++i) {
    const double scaled = std::nearbyint(taps[i] * kUnityTap);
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
  taps.resize(kPresetFilterTaps);
  // Raised-cosine fade: the first faded tap keeps almost all of its value, the last goes to 0.
  for (int i = 0; i < fadeTaps; ++i) {
    const double phase = static_cast<double>(i + 1) / fadeTaps;
    taps[kPresetFilterTaps - fadeTaps + i] *= 0.5 * (1.0 + std::cos(std::numbers::pi * phase));
  }
  return "cut " + std::to_string(original) + " taps to " + std::to_string(kPresetFilterTaps) + " with a " +
         std::to_string(fadeTaps) + "-tap fade-out";
}

}  // namespace tarvok
