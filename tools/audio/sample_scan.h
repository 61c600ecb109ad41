// Samples that are not audio: NaN or infinite ones, and finite ones beyond full scale (|x| > 1,
// which only float files can hold), each counted with where the first of them stands, so that a
// report can say what is wrong with an input instead of calling it silent.
#pragma once

#include <cstdint>
#include <string>

namespace tarvok {

class SampleScan {
 public:
  struct Found {
    int64_t count = 0;    // samples of this kind
    int channel = -1;     // the first one's channel (0-based), -1 when there is none
    int64_t frame = -1;   // and its frame
  };

  // `frames` interleaved frames of `channels` samples that follow those scanned before.
  template <typename Sample>
  void Interleaved(const Sample* samples, int64_t frames, int channels) {
    for (int64_t frame = 0; frame < frames; ++frame) {
      for (int c = 0; c < channels; ++c) Look(samples[frame * channels + c], c, framesSeen + frame);
    }
    framesSeen += frames;
  }
  // One channel's samples from its frame 0 (a channel of a file read whole).
  void Column(const double* samples, int64_t frames, int channel);

  const Found& NonFinite() const { return nonFinite; }
  const Found& OverFullScale() const { return overFullScale; }
  bool Clean() const { return nonFinite.count == 0 && overFullScale.count == 0; }

  // One line each for `name` ("in.wav: 12 samples are NaN or infinite, the first at channel 1,
  // frame 480"), empty when there is none of the kind. Channels are counted from 0, as everywhere.
  std::string NonFiniteText(const std::string& name) const;
  std::string OverFullScaleText(const std::string& name) const;

  // For a command that measures from a file: NaN or infinite samples make its work meaningless,
  // so they end it (Failure: the line, then `consequence`); samples beyond full scale are a
  // warning on standard error.
  void RefuseNonFinite(const std::string& name, const std::string& consequence) const;

 private:
  void Look(double value, int channel, int64_t frame);

  Found nonFinite;          // NaN or infinite
  Found overFullScale;      // finite, beyond -1..1
  int64_t framesSeen = 0;   // interleaved frames scanned so far
};

}  // namespace tarvok
