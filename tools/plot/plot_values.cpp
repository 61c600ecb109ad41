/*
 * Formats decibels and frequencies as label text, and returns changed copies of curves, leaving
 * the caller's vectors as they were.
 */
#include "tools/plot/plot_values.h"

#include <cmath>

#include "tools/base/number_text.h"

namespace tarvok {

// Without the zeroing, -0.04 would keep its sign and read as a negative zero.
std::string DbText(double db) { return NumberText(std::fabs(db) < 0.05 ? 0.0 : db, "%+.1f dB"); }

// A gain of 2 gives "+6.0 dB"; 0 gives minus infinity.
std::string GainDbText(double linear) { return DbText(20 * std::log10(linear)); }

std::string HzText(double hz) { return hz >= 1000 ? NumberText(hz / 1000, "%g kHz") : NumberText(hz, "%g Hz"); }

std::vector<double> Scaled(const std::vector<double>& values, double factor) {
  std::vector<double> out(values);
  for (double& v : out) v *= factor;
  return out;
}

std::vector<double> Offset(const std::vector<double>& values, double offset) {
  std::vector<double> out(values);
  for (double& v : out) v += offset;
  return out;
}

std::vector<double> TapIndices(size_t count) {
  std::vector<double> index(count);
  for (size_t i = 0; i < count; ++i) index[i] = static_cast<double>(i);
  return index;
}

}  // namespace tarvok
