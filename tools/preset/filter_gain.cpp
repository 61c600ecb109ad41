/*
 * Computes how far a filter can raise a signal, in dB. Stored 24-bit samples are scaled back to
 * doubles and measured through a zero-padded transform, and the search over a preset adds each
 * channel's gain to pick the largest result, which can then be put into words.
 */
#include "tools/preset/filter_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/audio/real_fft.h"
#include "tools/preset/filter_taps.h"
#include "tools/preset/preset_report.h"

namespace tarvok {

double PeakGainDb(const std::vector<double>& taps) {
  // 1024 taps get a 16384-point transform, so the frequency grid is fine enough that a peak
  // between two bins is barely missed.
  RealFft fft(PowerOfTwoAtLeast(std::max<size_t>(16 * taps.size(), 16384)));
  double peak = 0.0;
  for (const auto& bin : fft.Forward(taps)) peak = std::max(peak, std::norm(bin));
  // The bins hold squared magnitudes, hence 10 and not 20: a lone tap of 2.0 gives 4, or about
  // +6.0 dB. All-zero taps give -inf.
  return 10.0 * std::log10(peak);
}

double StoredPeakGainDb(const FilterData& filter) {
  if (filter.format != kFilterFormat24Bit || filter.SampleCount() == 0) return -HUGE_VAL;
  std::vector<int32_t> samples(filter.SampleCount());
  DecodeSamples24(filter.bytes.data(), samples.size(), samples.data());
  std::vector<double> taps(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) taps[i] = samples[i] / kUnityTap;
  return PeakGainDb(taps);
}

LoudestFilter FindLoudestFilter(const Preset& preset) {
  LoudestFilter loudest;
  for (int channel = 0; channel < kPlannedChannels; ++channel) {
    const ChannelPreset* record = preset.FindChannel(channel);
    if (record == nullptr || record->bypass != 0) continue;
    for (const FilterData& filter : record->filters) {
      if (FilterUsability(filter) != FilterUse::kLoaded) continue;
      const double gain = StoredPeakGainDb(filter) + ChannelGainDb(record->gainCode);
      // The first loadable filter is taken whatever its gain, even -inf; after that a tie keeps
      // the earlier one.
      if (!loudest.found || gain > loudest.gainDb) loudest = {true, channel, filter.sampleRate, gain};
    }
  }
  return loudest;
}

std::string LoudestFilterText(const LoudestFilter& loudest) {
  char text[96];
  // Values within 0.05 dB of zero are printed as +0.0, since -0.04 would otherwise come out as
  // "-0.0".
  std::snprintf(text, sizeof(text), "channel %d's %u Hz filter peaks at %+.1f dB (with its channel gain)",
                loudest.channel, loudest.rate, std::fabs(loudest.gainDb) < 0.05 ? 0.0 : loudest.gainDb);
  return text;
}

}  // namespace tarvok
