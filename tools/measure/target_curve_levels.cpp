/*
 * Builds one target's curve in buffers that last for the call and returns the lower half of its
 * points.
 */
#include "tools/measure/target_curve_levels.h"

namespace tarvok {

std::vector<double> TargetCurveDb(int32_t target, uint32_t sampleRate) {
  CurveBuffers buffers;
  BuildTargetCurve(buffers.curve, target, sampleRate);
  return std::vector<double>(buffers.response.begin(), buffers.response.begin() + kCurvePointCount / 2 + 1);
}

}  // namespace tarvok
