/*
 * Finds the largest sample of a response and, from it, the first sound before it.
 */
#include "tools/measure/first_arrival.h"

#include <algorithm>
#include <cmath>

namespace tarvok {

size_t LargestSample(const std::vector<double>& h, size_t from, size_t to) {
  to = std::min(to, h.size());
  size_t largest = from;
  for (size_t n = from; n < to; ++n) {
    // Strictly greater, so the earliest of equal peaks wins.
    if (std::fabs(h[n]) > std::fabs(h[largest])) largest = n;
  }
  return largest;
}

size_t FirstArrival(const std::vector<double>& h, size_t peak, size_t lookBack) {
  const double threshold = std::fabs(h[peak]) * std::pow(10.0, -kFirstArrivalBelowPeakDb / 20.0);
  // The min keeps the unsigned subtraction from wrapping when the peak lies nearer the start than
  // lookBack.
  const size_t from = peak - std::min(peak, lookBack);
  for (size_t n = from; n < peak; ++n) {
    if (std::fabs(h[n]) >= threshold) return n;
  }
  return peak;
}

}  // namespace tarvok
