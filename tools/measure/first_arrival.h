// The first sound in an impulse response: the earliest sample within 20 dB of the largest. The
// largest is not always the direct sound (outdoors beside a wall, or off axis, a reflection can be
// louder), so windows and delays between channels are taken from the first arrival instead.
#pragma once

#include <cstddef>
#include <vector>

namespace tarvok {

// How far below the largest sample the first sound may lie.
inline constexpr double kFirstArrivalBelowPeakDb = 20.0;

// The index of the largest magnitude in `h` within [from, to) (to is cut to h.size()); `from` if
// the range is empty.
size_t LargestSample(const std::vector<double>& h, size_t from, size_t to);

// The earliest index in [peak - lookBack, peak] whose magnitude is within 20 dB of |h[peak]|.
size_t FirstArrival(const std::vector<double>& h, size_t peak, size_t lookBack);

}  // namespace tarvok
