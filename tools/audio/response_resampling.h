// Filters for rates that were not measured: an impulse response resampled with libsoxr's
// very-high-quality linear-phase converter, its taps scaled so that its frequency response keeps
// its level (a response has rate-dependent tap values; a signal does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvok {

// A linear-phase resampler rings on both sides of a sharp onset, and a correction filter starts
// sharply at tap 0; cutting the ringing before it costs magnitude (at 48000 to 96000 Hz, a flat
// filter loses 2.5 dB). So the resampled filter keeps this much before its old start: it is
// delayed by it. 32 taps at 48000 Hz were the least that kept a correction within 0.1 dB.
inline constexpr double kResampleLeadSeconds = 0.001;
// The delay in taps at `fromRate`.
size_t LeadTaps(uint32_t fromRate);

// `taps` at `fromRate`, resampled to `toRate`; the result is as long as the resampler makes it
// ((lead + length) x toRate / fromRate, rounded), starting kResampleLeadSeconds before the old
// tap 0. With `wantedTaps`, only the first that many taps of the result are asked for: only the
// input they come from is resampled (a measurement minutes long would otherwise take gigabytes
// for taps cut right after), with room behind it for the resampler's filter, so that those taps
// come out as from the whole. Throws Failure when libsoxr refuses.
std::vector<double> ResampleResponse(const std::vector<double>& taps, uint32_t fromRate, uint32_t toRate,
                                     size_t wantedTaps = SIZE_MAX);

// Of `given` (non-empty), the rate closest to `rate` by ratio; of two equally close, the higher
// (which carries more of the spectrum).
uint32_t NearestRate(const std::vector<uint32_t>& given, uint32_t rate);

}  // namespace tarvok
