#include "tools/preset/filter_taps.h"

#include <cmath>
#include <cstdio>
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
  double total = 0.0;
  for (double tap : taps) total += tap * tap;
  // What goes, without a copy of the whole (a response may be minutes long): the dropped taps,
  // then what the fade takes from the kept ones.
  double lost = 0.0;
  for (size_t i = kPresetFilterTaps; i < original; ++i) lost += taps[i] * taps[i];
  taps.resize(kPresetFilterTaps);
  taps.shrink_to_fit();
  // Raised-cosine fade: the first faded tap keeps almost all of its value, the last goes to 0.
  for (int i = 0; i < fadeTaps; ++i) {
    const double phase = static_cast<double>(i + 1) / fadeTaps;
    double& tap = taps[kPresetFilterTaps - fadeTaps + i];
    const double before = tap;
    tap *= 0.5 * (1.0 + std::cos(std::numbers::pi * phase));
    lost += (before - tap) * (before - tap);
  }
  std::string energy = "nothing but zeros was cut off";
  if (lost > 0.0 && total > 0.0) {
    char text[64];
    std::snprintf(text, sizeof(text), "the part cut off held %.1f dB of the energy", 10.0 * std::log10(lost / total));
    energy = text;
  }
  return "cut " + std::to_string(original) + " taps to " + std::to_string(kPresetFilterTaps) + " with a " +
         std::to_string(fadeTaps) + "-tap fade-out; " + energy;
}

std::string MeasuredResponseSigns(const std::vector<double>& taps, uint32_t rate) {
  // A correction filter may ring a little before its peak (the band edges), and one made for
  // this effect has nothing past its 1024 taps; a measurement through the air is silent until the
  // sound arrives, and its reverberation and noise floor go on far past 1024 taps, well above
  // -60 dB (a simulated speaker in a small room leaves -43 dB there).
  constexpr double kSilentShare = 1e-5;  // energy before the peak that still counts as silence
  constexpr double kPastShare = 1e-6;    // energy past the loaded taps that counts (-60 dB)
  constexpr double kDecayShare = 1e-6;   // a decay lasts until the rest holds less (-60 dB)
  double total = 0.0;
  size_t peak = 0;
  for (size_t i = 0; i < taps.size(); ++i) {
    total += taps[i] * taps[i];
    if (std::fabs(taps[i]) > std::fabs(taps[peak])) peak = i;
  }
  if (!(total > 0.0)) return "";
  const double perMs = rate / 1000.0;
  std::string signs;
  auto add = [&](const std::string& sign) { signs += (signs.empty() ? "" : ", ") + sign; };
  char text[96];

  // Silence for more than 2 ms before the peak (1 ms of ringing allowed just before it).
  const auto ringing = static_cast<size_t>(perMs);
  if (static_cast<double>(peak) > 2.0 * perMs) {
    double before = 0.0;
    for (size_t i = 0; i + ringing < peak; ++i) before += taps[i] * taps[i];
    if (before < kSilentShare * total) {
      std::snprintf(text, sizeof(text), "silent for %.1f ms before its peak", static_cast<double>(peak) / perMs);
      add(text);
    }
  }
  double past = 0.0;
  for (size_t i = kPresetFilterTaps; i < taps.size(); ++i) past += taps[i] * taps[i];
  if (past > kPastShare * total) {
    std::snprintf(text, sizeof(text), "%.0f dB of its energy past tap %d", 10.0 * std::log10(past / total),
                  kPresetFilterTaps);
    add(text);
  }
  // The decay: from the peak until what is left holds less than kDecayShare of the energy.
  double rest = 0.0;
  size_t end = taps.size();
  for (size_t i = taps.size(); i-- > peak;) {
    rest += taps[i] * taps[i];
    if (rest >= kDecayShare * total) {
      end = i + 1;
      break;
    }
  }
  if (end > peak + static_cast<size_t>(kPresetFilterTaps)) {
    std::snprintf(text, sizeof(text), "it decays over %.0f ms", static_cast<double>(end - peak) / perMs);
    add(text);
  }
  return signs;
}

}  // namespace tarvok
