// Filters for rates that were not measured: an impulse response resampled with libsoxr's
// very-high-quality linear-phase converter, its taps scaled so that its frequency response keeps
// its level (a response has rate-dependent tap values; a signal does not).
#pragma once

#include <cstdint>
#include <vector>

namespace tarvok {

// `taps` at `fromRate`, resampled to `toRate`; the result is as long as the resampler makes it
// (length x toRate / fromRate, rounded), aligned so that tap 0 stays at time 0. Throws Failure
// when libsoxr refuses.
std::vector<double> ResampleResponse(const std::vector<double>& taps, uint32_t fromRate, uint32_t toRate);

// Of `given` (non-empty), the rate closest to `rate` by ratio; of two equally close, the higher
// (which carries more of the spectrum).
uint32_t NearestRate(const std::vector<uint32_t>& given, uint32_t rate);

}  // namespace tarvok
