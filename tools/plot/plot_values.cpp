#include "tools/plot/plot_values.h"

#include <cmath>
#include <cstdio>

namespace tarvok {

std::string DbText(double db) {
  char text[32];
  std::snprintf(text, sizeof(text), "%+.1f dB", std::fabs(db) < 0.05 ? 0.0 : db);
  return text;
}

std::string GainDbText(double linear) { return DbText(20 * std::log10(linear)); }

std::string HzText(double hz) {
  char text[32];
  if (hz >= 1000) std::snprintf(text, sizeof(text), "%g kHz", hz / 1000);
  else std::snprintf(text, sizeof(text), "%g Hz", hz);
  return text;
}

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
