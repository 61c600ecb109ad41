#include "tools/measure/sweep_locator.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "tools/audio/audio_file.h"
#include "tools/audio/real_fft.h"

namespace tarvok {
namespace {

// The last frames read, per channel, at absolute positions modulo the length.
class FrameRing {
 public:
  FrameRing(size_t channels, size_t length) : frames(channels, std::vector<double>(length, 0.0)) {}
  void Put(size_t channel, size_t at, double value) { frames[channel][at % frames[channel].size()] = value; }
  double Get(size_t channel, size_t at) const { return frames[channel][at % frames[channel].size()]; }

 private:
  std::vector<std::vector<double>> frames;
};

}  // namespace

RecordingPart ReadAroundLargestResponse(AudioReader& reader, const SweepFilter& filter, size_t wholeLimit, size_t before,
                                        size_t after) {
  const size_t channels = static_cast<size_t>(reader.Channels());
  const size_t block = filter.taps.size();  // new frames per transform, and the filter's length
  RecordingPart part;
  part.frames.sampleRate = reader.SampleRate();
  part.frames.channels.resize(channels);

  // A recording no longer than `wholeLimit` is simply kept: nothing more is needed.
  std::vector<double> interleaved(block * channels);
  std::vector<std::vector<double>> whole(channels);
  bool ended = false;
  while (!ended && whole.front().size() <= wholeLimit) {
    const size_t got = static_cast<size_t>(reader.Read(interleaved.data(), static_cast<int64_t>(block)));
    ended = got < block;
    for (size_t n = 0; n < got; ++n) {
      for (size_t c = 0; c < channels; ++c) whole[c].push_back(interleaved[n * channels + c]);
    }
  }
  if (whole.front().size() <= wholeLimit) {
    part.frames.channels = std::move(whole);
    part.totalFrames = part.frames.Frames();
    return part;
  }

  // Longer: the frames read so far and then the rest go through the filter block by block.
  const size_t size = 2 * block;
  RealFft fft(size);
  std::vector<std::complex<double>> spectrum = fft.Forward(filter.taps);
  for (auto& bin : spectrum) bin /= static_cast<double>(size);
  FrameRing ring(channels, 2 * block + filter.lead + before);
  size_t wantedFrom = 0, wantedTo = 0;  // the frames kept around the largest response so far
  double largest = -1.0;
  std::vector<std::vector<double>> history(channels, std::vector<double>(size, 0.0));
  size_t replayed = 0;  // frames of `whole` passed on
  auto next = [&]() -> size_t {
    if (replayed < whole.front().size()) {
      const size_t got = std::min(block, whole.front().size() - replayed);
      for (size_t n = 0; n < got; ++n) {
        for (size_t c = 0; c < channels; ++c) interleaved[n * channels + c] = whole[c][replayed + n];
      }
      replayed += got;
      if (replayed == whole.front().size()) whole = std::vector<std::vector<double>>(channels, std::vector<double>());
      return got;
    }
    if (ended) return 0;
    const size_t got = static_cast<size_t>(reader.Read(interleaved.data(), static_cast<int64_t>(block)));
    ended = got < block;
    return got;
  };

  size_t total = 0;
  bool over = false;  // no frames left
  // Each pass takes `block` new frames (zeros after the end) and gives the responses at the lags
  // of those frames less the filter's lead; passes go on until every lag up to the end is out.
  for (size_t blockStart = 0; !over || blockStart < total + filter.lead; blockStart += block) {
    const size_t got = over ? 0 : next();
    over = over || got < block;
    for (size_t c = 0; c < channels; ++c) {
      std::vector<double>& h = history[c];
      std::copy(h.begin() + static_cast<std::ptrdiff_t>(block), h.end(), h.begin());
      for (size_t n = 0; n < block; ++n) h[block + n] = n < got ? interleaved[n * channels + c] : 0.0;
    }
    for (size_t n = 0; n < got; ++n) {
      const size_t at = total + n;
      for (size_t c = 0; c < channels; ++c) {
        const double value = interleaved[n * channels + c];
        ring.Put(c, at, value);
        if (at >= wantedFrom && at < wantedTo && at == wantedFrom + part.frames.channels[c].size()) {
          part.frames.channels[c].push_back(value);
        }
      }
    }
    total += got;
    // Output n of this pass is frame blockStart + n filtered: the response at lag blockStart + n - lead.
    bool moved = false;
    for (size_t c = 0; c < channels; ++c) {
      std::vector<std::complex<double>> bins = fft.Forward(history[c]);
      for (size_t k = 0; k < bins.size(); ++k) bins[k] *= spectrum[k];
      const std::vector<double> out = fft.Inverse(bins);
      for (size_t n = 0; n < block; ++n) {
        const size_t frame = blockStart + n;
        if (frame < filter.lead || frame - filter.lead >= total) continue;
        const double magnitude = std::fabs(out[block + n]);
        if (magnitude > largest) {
          largest = magnitude;
          const size_t lag = frame - filter.lead;
          wantedFrom = lag - std::min(lag, before);
          wantedTo = lag + after;
          moved = true;
        }
      }
    }
    if (moved) {
      // The ring still holds every frame from the new start on: the lag lies at most one block
      // and the filter's lead behind the newest frame.
      for (size_t c = 0; c < channels; ++c) {
        std::vector<double>& kept = part.frames.channels[c];
        kept.clear();
        for (size_t at = wantedFrom; at < std::min(total, wantedTo); ++at) kept.push_back(ring.Get(c, at));
      }
    }
  }
  part.totalFrames = total;
  part.offset = wantedFrom;
  return part;
}

}  // namespace tarvok
