// Small pieces the plot commands share: labels for decibels and frequencies, and curves shifted,
// scaled or indexed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvok {

std::string DbText(double db);              // "+1.5 dB"; within 0.05 dB of 0, "+0.0 dB"
std::string GainDbText(double linear);      // a linear gain as DbText
std::string HzText(double hz);              // "500 Hz", "2.5 kHz"
std::vector<double> Scaled(const std::vector<double>& values, double factor);
std::vector<double> Offset(const std::vector<double>& values, double offset);
std::vector<double> TapIndices(size_t count);  // 0, 1, ..., count - 1

}  // namespace tarvok
