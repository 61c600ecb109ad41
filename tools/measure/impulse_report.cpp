/*
 * Checks and converts the window options before an extraction, and prints what the extraction
 * found after it. The report is one line for the file as a whole and then two messages per
 * channel: its measurements, and what is known of its clock drift. Everything goes to stdout
 * except the warning about a drift that was kept, which goes to stderr.
 */
#include "tools/measure/impulse_report.h"

#include <cmath>
#include <cstdio>

#include "tools/base/number_text.h"
#include "tools/base/tool_error.h"
#include "tools/measure/clock_drift.h"

namespace tarvok {
namespace {

}  // namespace

// Both ranges are written as negated conditions so that a NaN, which fails every comparison, is
// refused too. The options are changed only after both checks pass: 500 and 1 ms become 0.5 and
// 0.001 s, while 5 ms with 2.5 ms before it is refused because half the window is not less than
// half.
void SetImpulseWindow(double windowMs, double preMs, ImpulseOptions* options) {
  if (!(windowMs >= 5.0 && windowMs <= 10000.0)) {
    throw UsageError("--window-ms " + NumberText(windowMs, "%g") + ": must be 5 to 10000");
  }
  if (!(preMs >= 0.0 && preMs < windowMs / 2.0)) {
    throw UsageError("--pre-ms " + NumberText(preMs, "%g") +
                     ": must be at least 0 and less than half of --window-ms (" + NumberText(windowMs, "%g") + ")");
  }
  options->windowSeconds = windowMs / 1000.0;
  options->preSeconds = preMs / 1000.0;
}

void PrintImpulseReport(const std::string& output, const std::string& recordingName, const ImpulseResult& result,
                        double windowMs) {
  std::printf(
      "%s: %zu channel%s, %zu taps at %d Hz (%s ms), from %s ms after the sweep's start; sweep band %s to %s Hz\n",
      output.c_str(), result.response.channels.size(), result.response.channels.size() == 1 ? "" : "s",
      result.response.Frames(), result.response.sampleRate, NumberText(windowMs, "%g").c_str(),
      NumberText(result.startSeconds * 1000.0, "%.2f").c_str(), NumberText(result.sweepFromHz, "%.0f").c_str(),
      NumberText(result.sweepToHz, "%.0f").c_str());
  for (size_t c = 0; c < result.channels.size(); ++c) {
    const ChannelImpulse& found = result.channels[c];
    // The drift figure counts only when it is known, and one exactly at the limit still passes as
    // within it.
    const bool drifts = found.drift.known && std::fabs(found.drift.ppm) > kDriftNamedPpm;
    std::string harmonics;
    for (size_t k = 0; k < found.harmonicsDb.size(); ++k) {
      // The list starts at the second harmonic, so entry 0 is labelled 2 and entry 3 is labelled
      // 5.
      harmonics +=
          (k == 0 ? "" : ", ") + std::to_string(k + 2) + ": " + NumberText(found.harmonicsDb[k], "%.1f") + " dB";
    }
    const std::string snr = !found.snrKnown ? "not measured (no room after the response)"
                            : drifts ? NumberText(found.snrDb, "%.1f") + " dB, not to be trusted (the recording drifts)"
                                     : NumberText(found.snrDb, "%.1f") + " dB";
    std::printf(
        "channel %zu: first sound at %s ms, peak at %s ms, signal-to-noise ratio %s, harmonic products (peak "
        "against the linear peak) %s\n",
        c, NumberText(found.arrivalSeconds * 1000.0, "%.2f").c_str(),
        NumberText(found.peakSeconds * 1000.0, "%.2f").c_str(), snr.c_str(), harmonics.c_str());
    if (!found.drift.known) {
      std::printf("channel %zu: drift against the sweep not checked: %s\n", c, found.drift.unknownWhy.c_str());
    } else if (drifts) {
      std::fprintf(stderr,
                   "tarvok: warning: %s: channel %zu drifts against the sweep by %s ppm: recorded on another clock, "
                   "its response is smeared over frequency and its signal-to-noise ratio is not to be trusted; kept "
                   "because of --allow-drift\n",
                   recordingName.c_str(), c, NumberText(found.drift.ppm, "%+.1f").c_str());
    } else {
      // A drift that would round to zero is printed from a plain 0.0, so -0.03 ppm shows as +0.0
      // and not as -0.0.
      std::printf("channel %zu: drift against the sweep %s ppm (within %s)\n", c,
                  NumberText(std::fabs(found.drift.ppm) < 0.05 ? 0.0 : found.drift.ppm, "%+.1f").c_str(),
                  NumberText(kDriftNamedPpm, "%g").c_str());
    }
  }
}

}  // namespace tarvok
