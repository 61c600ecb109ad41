#include "tools/audio/response_resampling.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

// Input taps beyond the last one an output tap stands on that still reach it through the
// resampler's filter; more than the very-high-quality linear-phase filter's half length at any
// ratio between the preset's rates.
constexpr size_t kResamplerReach = 16384;

}  // namespace

size_t LeadTaps(uint32_t fromRate) {
  return static_cast<size_t>(std::lround(kResampleLeadSeconds * fromRate));
}

std::vector<double> ResampleResponse(const std::vector<double>& input, uint32_t fromRate, uint32_t toRate,
                                     size_t wantedTaps) {
  if (fromRate == toRate) return input;
  const size_t lead = LeadTaps(fromRate);
  const double ratio = static_cast<double>(toRate) / fromRate;
  size_t used = input.size();
  if (wantedTaps != SIZE_MAX) {
    used = std::min(used, static_cast<size_t>(std::ceil(static_cast<double>(wantedTaps) / ratio)) + kResamplerReach);
  }
  std::vector<double> taps(lead, 0.0);
  taps.insert(taps.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(used));
  const size_t outLength = static_cast<size_t>(std::lround(static_cast<double>(taps.size()) * ratio));
  std::vector<double> out(outLength, 0.0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  size_t produced = 0;
  // The one-shot form flushes the converter and removes its delay, so tap 0 stays at time 0.
  const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, taps.data(), taps.size(), nullptr, out.data(),
                                          out.size(), &produced, &io, &quality, nullptr);
  if (error != nullptr) {
    throw Failure("resampling from " + std::to_string(fromRate) + " to " + std::to_string(toRate) +
                  " Hz failed: " + error);
  }
  out.resize(produced);
  // A sample of a response is its density per sample period: more samples per second, each smaller.
  const double scale = static_cast<double>(fromRate) / toRate;
  for (double& tap : out) tap *= scale;
  return out;
}

uint32_t NearestRate(const std::vector<uint32_t>& given, uint32_t rate) {
  uint32_t best = given.front();
  double bestDistance = std::fabs(std::log(static_cast<double>(best) / rate));
  for (uint32_t candidate : given) {
    const double distance = std::fabs(std::log(static_cast<double>(candidate) / rate));
    if (distance < bestDistance - 1e-12 || (std::fabs(distance - bestDistance) <= 1e-12 && candidate > best)) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace tarvok
