#include "tools/measure/impulse_report.h"

#include <cmath>
#include <cstdio>

#include "tools/base/tool_error.h"
#include "tools/measure/clock_drift.h"

namespace tarvok {
namespace {

std::string Number(double value, const char* format = "%.1f") {
  char text[48];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

void SetImpulseWindow(double windowMs, double preMs, ImpulseOptions* options) {
  if (!(windowMs >= 5.0 && windowMs <= 10000.0)) {
    throw UsageError("--window-ms " + Number(windowMs, "%g") + ": must be 5 to 10000");
  }
  if (!(preMs >= 0.0 && preMs < windowMs / 2.0)) {
    throw UsageError("--pre-ms " + Number(preMs, "%g") + ": must be at least 0 and less than half of --window-ms (" +
                     Number(windowMs, "%g") + ")");
  }
  options->windowSeconds = windowMs / 1000.0;
  options->preSeconds = preMs / 1000.0;
}

void PrintImpulseReport(const std::string& output, const std::string& recordingName, const ImpulseResult& result,
                        double windowMs) {
  std::printf("%s: %zu channel%s, %zu taps at %d Hz (%s ms), from %s ms after the sweep's start; sweep band %s to %s Hz\n",
              output.c_str(), result.response.channels.size(), result.response.channels.size() == 1 ? "" : "s",
              result.response.Frames(), result.response.sampleRate, Number(windowMs, "%g").c_str(),
              Number(result.startSeconds * 1000.0, "%.2f").c_str(), Number(result.sweepFromHz, "%.0f").c_str(),
              Number(result.sweepToHz, "%.0f").c_str());
  for (size_t c = 0; c < result.channels.size(); ++c) {
    const ChannelImpulse& found = result.channels[c];
    const bool drifts = found.drift.known && std::fabs(found.drift.ppm) > kDriftNamedPpm;
    std::string harmonics;
    for (size_t k = 0; k < found.harmonicsDb.size(); ++k) {
      harmonics += (k == 0 ? "" : ", ") + std::to_string(k + 2) + ": " + Number(found.harmonicsDb[k]) + " dB";
    }
    const std::string snr = !found.snrKnown ? "not measured (no room after the response)"
                            : drifts        ? Number(found.snrDb) + " dB, not to be trusted (the recording drifts)"
                                            : Number(found.snrDb) + " dB";
    std::printf("channel %zu: first sound at %s ms, peak at %s ms, signal-to-noise ratio %s, harmonic products (peak "
                "against the linear peak) %s\n",
                c, Number(found.arrivalSeconds * 1000.0, "%.2f").c_str(),
                Number(found.peakSeconds * 1000.0, "%.2f").c_str(), snr.c_str(), harmonics.c_str());
    if (!found.drift.known) {
      std::printf("channel %zu: drift against the sweep not checked: %s\n", c, found.drift.unknownWhy.c_str());
    } else if (drifts) {
      std::fprintf(stderr,
                   "tarvok: warning: %s: channel %zu drifts against the sweep by %s ppm: recorded on another clock, "
                   "its response is smeared over frequency and its signal-to-noise ratio is not to be trusted; kept "
                   "because of --allow-drift\n",
                   recordingName.c_str(), c, Number(found.drift.ppm, "%+.1f").c_str());
    } else {
      std::printf("channel %zu: drift against the sweep %s ppm (within %s)\n", c,
                  Number(std::fabs(found.drift.ppm) < 0.05 ? 0.0 : found.drift.ppm, "%+.1f").c_str(),
                  Number(kDriftNamedPpm, "%g").c_str());
    }
  }
}

}  // namespace tarvok
