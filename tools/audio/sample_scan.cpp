/*
 * Sorts samples into non-finite, beyond full scale or neither, keeping a count and the earliest
 * position for the first two. Both ways of scanning go through Look, and the text methods read
 * only the totals.
 */
#include "tools/audio/sample_scan.h"

#include <cmath>
#include <cstdio>

#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

// The first is the earliest frame (then the lowest channel), in whichever order the samples come.
void Note(SampleScan::Found* found, int channel, int64_t frame) {
  // The count rises on every hit, but the position moves only to an earlier one. With columns
  // scanned in turn, a hit at channel 1, frame 10 replaces one at channel 0, frame 500.
  if (found->count++ == 0 || frame < found->frame || (frame == found->frame && channel < found->channel)) {
    found->channel = channel;
    found->frame = frame;
  }
}

std::string Text(const SampleScan::Found& found, const std::string& name, const char* what) {
  if (found.count == 0) return "";
  return name + ": " + std::to_string(found.count) + (found.count == 1 ? " sample is " : " samples are ") + what +
         ", the first at channel " + std::to_string(found.channel) + ", frame " + std::to_string(found.frame);
}

}  // namespace

void SampleScan::Look(double value, int channel, int64_t frame) {
  // Finiteness comes first, as infinity would also pass the magnitude test below. Exactly 1.0 or
  // -1.0 is within range.
  if (!std::isfinite(value)) {
    Note(&nonFinite, channel, frame);
  } else if (std::fabs(value) > 1.0) {
    Note(&overFullScale, channel, frame);
  }
}

void SampleScan::Column(const double* samples, int64_t frames, int channel) {
  for (int64_t frame = 0; frame < frames; ++frame) Look(samples[frame], channel, frame);
}

std::string SampleScan::NonFiniteText(const std::string& name) const { return Text(nonFinite, name, "NaN or infinite"); }

std::string SampleScan::OverFullScaleText(const std::string& name) const {
  return Text(overFullScale, name, "beyond full scale (-1.0..1.0)");
}

void SampleScan::RefuseNonFinite(const std::string& name, const std::string& consequence) const {
  if (nonFinite.count > 0) throw Failure(NonFiniteText(name) + "; " + consequence);
  if (overFullScale.count > 0) std::fprintf(stderr, "tarvok: warning: %s\n", OverFullScaleText(name).c_str());
}

}  // namespace tarvok
