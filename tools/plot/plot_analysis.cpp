/*
 * Computes the curves for the plots: the response of FIR taps at given frequencies, and an audio
 * file's average spectrum and level over time. AnalyseFile reads the file once, feeding each
 * sample both to the current level window and to half-overlapping blocks, whose transforms add up
 * in one power array that SmoothSixthOctave then reads at the plot's frequencies. Zero power comes
 * out as minus infinity and a value that cannot be told as NaN, so users of the results must
 * accept both.
 */
#include "tools/plot/plot_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>

#include "apo/dsp/fftw_planner.h"
#include "tools/audio/audio_file.h"
#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

constexpr int kBlock = 32768;        // frames per Welch block: 1.5 Hz bins at 48000, for 1/6 octave at 10 Hz
constexpr int kHop = kBlock / 2;      // half overlap
constexpr int kReadFrames = 1 << 14; // frames read from the file at a time
constexpr double kNullBelowDb = 120; // group delay is not told below this depth
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One FFTW real-to-complex plan with its buffers. Plans are made and destroyed under the
// planner lock, as everywhere in this project (FFTW's planner is not thread safe).
class RealTransform {
 public:
  explicit RealTransform(int size) : size(size) {
    in = fftw_alloc_real(static_cast<size_t>(size));
    out = fftw_alloc_complex(static_cast<size_t>(size / 2 + 1));
    // A failed allocation skips planning and so ends in the same failure as a null plan.
    if (in != nullptr && out != nullptr) {
      FftwPlannerLock lock;
      plan = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
    }
    if (plan == nullptr) {
      // The destructor does not run when the constructor throws, so the buffers are freed here.
      Release();
      throw Failure("cannot set up a " + std::to_string(size) + "-point transform");
    }
  }
  ~RealTransform() { Release(); }
  RealTransform(const RealTransform&) = delete;
  RealTransform& operator=(const RealTransform&) = delete;

  double* Input() { return in; }
  // The result points into the transform's own buffer and is overwritten by the next Execute.
  const fftw_complex* Execute() {
    fftw_execute(plan);
    return out;
  }

 private:
  void Release() {
    if (plan != nullptr) {
      FftwPlannerLock lock;
      fftw_destroy_plan(plan);
    }
    plan = nullptr;
    fftw_free(in);
    fftw_free(out);
    in = nullptr;
    out = nullptr;
  }

  int size;                    // real points per transform
  double* in = nullptr;        // size real inputs
  fftw_complex* out = nullptr; // size / 2 + 1 bins
  fftw_plan plan = nullptr;    // in -> out
};

double PowerDb(double power) {
  return power > 0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

}  // namespace

// Each step is computed from k, so rounding does not build up, and highHz itself ends the list: 20
// to 100 Hz at one per octave gives 20, 40, 80, 100. lowHz and perOctave must be above zero, or
// the steps never reach highHz.
std::vector<double> LogFrequencies(double lowHz, double highHz, int perOctave) {
  std::vector<double> frequencies;
  for (int k = 0;; ++k) {
    const double f = lowHz * std::exp2(static_cast<double>(k) / perOctave);
    // The tolerance drops a step that falls just short of highHz by rounding, which would put the
    // end point in twice.
    if (f >= highHz * (1 - 1e-12)) break;
    frequencies.push_back(f);
  }
  frequencies.push_back(highHz);
  return frequencies;
}

// Sums the response directly at each frequency, with a second sum weighted by the tap's index. The
// real part of their ratio is the group delay in samples: a single tap at index 5 gives 5 at every
// frequency.
FirResponse EvaluateFir(const std::vector<double>& taps, double sampleRate, const std::vector<double>& frequencies) {
  FirResponse response;
  double largest = 0;  // bounds |H| everywhere
  for (double tap : taps) largest += std::fabs(tap);
  // Taps whose absolute values add up to 1 give a floor of 1e-6. Below it the ratio would divide
  // by almost nothing, so the delay becomes NaN.
  const double floor = largest * std::pow(10.0, -kNullBelowDb / 20);
  for (double f : frequencies) {
    const double omega = 2 * std::numbers::pi * f / sampleRate;
    std::complex<double> h = 0, nh = 0;
    for (size_t n = 0; n < taps.size(); ++n) {
      if (taps[n] == 0) continue;
      const double angle = -omega * static_cast<double>(n);
      const std::complex<double> term = taps[n] * std::complex<double>(std::cos(angle), std::sin(angle));
      h += term;
      nh += static_cast<double>(n) * term;
    }
    const double magnitude = std::abs(h);
    response.magnitudeDb.push_back(magnitude > 0 ? 20 * std::log10(magnitude) : -std::numeric_limits<double>::infinity());
    response.groupDelaySamples.push_back(magnitude > floor && magnitude > 0 ? (nh / h).real() : kNaN);
  }
  return response;
}

// Averages power, not decibels, over the bins within 1/12 octave on either side. With bins of
// 48000 / 32768 Hz, 1000 Hz takes bins 645 to 723. binPower must not be empty, and frequencies
// past its end read the last bin.
std::vector<double> SmoothSixthOctave(const std::vector<double>& binPower, double binHz,
                                      const std::vector<double>& frequencies) {
  std::vector<double> result;
  const double halfBand = std::exp2(1.0 / 12);
  const int last = static_cast<int>(binPower.size()) - 1;
  for (double f : frequencies) {
    int low = static_cast<int>(std::ceil(f / halfBand / binHz));
    int high = static_cast<int>(std::floor(f * halfBand / binHz));
    low = std::clamp(low, 0, last);
    high = std::clamp(high, 0, last);
    // At low frequencies the band can fall between two bins: 5 Hz with those bins gives low 4 and
    // high 3, so the nearest bin, 3, is used alone.
    if (low > high) low = high = std::clamp(static_cast<int>(std::lround(f / binHz)), 0, last);
    double sum = 0;
    for (int k = low; k <= high; ++k) sum += binPower[static_cast<size_t>(k)];
    result.push_back(PowerDb(sum / (high - low + 1)));
  }
  return result;
}

FileAnalysis AnalyseFile(const std::string& path, const std::vector<double>& frequencies, double windowSeconds) {
  AudioReader reader(path);
  FileAnalysis analysis;
  analysis.sampleRate = reader.SampleRate();
  analysis.channels = reader.Channels();
  const int channels = reader.Channels();

  // Hann window; a full-scale sine centred on a bin then reads 1 (0 dB) in that bin.
  std::vector<double> window(kBlock);
  double windowSum = 0;
  for (int n = 0; n < kBlock; ++n) {
    window[static_cast<size_t>(n)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kBlock);
    windowSum += window[static_cast<size_t>(n)];
  }
  // The window sums to 16384, so a sine of amplitude 1 on a bin has a transform of magnitude 8192
  // there, the root of windowSum squared over 4. Dividing by the channel count turns the sum over
  // channels into their mean.
  const double scale = 1.0 / (windowSum * windowSum / 4.0) / channels;
  RealTransform transform(kBlock);
  std::vector<double> power(kBlock / 2 + 1, 0.0);
  int64_t blocks = 0;

  // The frames of the block being gathered, per channel; `fill` of them are set.
  std::vector<std::vector<double>> history(static_cast<size_t>(channels), std::vector<double>(kBlock, 0.0));
  int fill = 0;

  // Rounded to whole frames, at least one, and the rounded length is what gets reported: 0.001 s
  // at 44100 is 44 frames.
  const int64_t windowFrames = std::max<int64_t>(1, std::llround(windowSeconds * reader.SampleRate()));
  analysis.level.windowSeconds = static_cast<double>(windowFrames) / reader.SampleRate();
  double windowEnergy = 0;
  int64_t inWindow = 0;
  // Stamps the level with the middle of the window: 4800 frames ending at frame 4800 give 0.05 s
  // at 48000. It divides by the frames gathered, so a short last window is averaged correctly, but
  // inWindow must not be zero.
  auto closeWindow = [&](int64_t endFrame) {
    const double meanSquare = windowEnergy / static_cast<double>(inWindow * channels);
    analysis.level.timeSeconds.push_back((static_cast<double>(endFrame) - inWindow / 2.0) / reader.SampleRate());
    analysis.level.levelDb.push_back(PowerDb(meanSquare));
    windowEnergy = 0;
    inWindow = 0;
  };

  auto takeBlock = [&] {
    for (int c = 0; c < channels; ++c) {
      const std::vector<double>& h = history[static_cast<size_t>(c)];
      double* in = transform.Input();
      for (int n = 0; n < kBlock; ++n) in[n] = h[static_cast<size_t>(n)] * window[static_cast<size_t>(n)];
      const fftw_complex* out = transform.Execute();
      for (int k = 0; k <= kBlock / 2; ++k) {
        power[static_cast<size_t>(k)] += (out[k][0] * out[k][0] + out[k][1] * out[k][1]) * scale;
      }
    }
    ++blocks;
  };

  std::vector<double> chunk(static_cast<size_t>(kReadFrames) * channels);
  int64_t frame = 0;
  for (;;) {
    const int64_t got = reader.Read(chunk.data(), kReadFrames);
    if (got == 0) break;
    for (int64_t i = 0; i < got; ++i, ++frame) {
      for (int c = 0; c < channels; ++c) {
        const double v = chunk[static_cast<size_t>(i * channels + c)];
        history[static_cast<size_t>(c)][static_cast<size_t>(fill)] = v;
        windowEnergy += v * v;
      }
      if (++inWindow == windowFrames) closeWindow(frame + 1);
      if (++fill == kBlock) {
        takeBlock();
        // The newer half becomes the start of the next block, which then needs 16384 new frames:
        // 65536 frames make three blocks. Frames after the last full block count in the level but
        // not in the spectrum.
        for (auto& h : history) std::copy(h.begin() + kHop, h.end(), h.begin());
        fill = kBlock - kHop;
      }
    }
  }
  if (inWindow > 0) closeWindow(frame);
  analysis.frames = frame;
  if (blocks == 0 && frame > 0) {
    // Shorter than one block: the file, padded with zeros, as one block.
    for (auto& h : history) std::fill(h.begin() + fill, h.end(), 0.0);
    takeBlock();
  }
  // An empty file has no blocks; its power stays zero and the spectrum reads minus infinity
  // throughout.
  if (blocks > 0) {
    for (double& p : power) p /= static_cast<double>(blocks);
  }
  analysis.spectrum.levelDb = SmoothSixthOctave(power, static_cast<double>(reader.SampleRate()) / kBlock, frequencies);
  return analysis;
}

// Evaluates the frequencies up to half the rate and fills the rest with NaN, so that results keep
// the index of their frequency: at 44100, the list 20000, 22050, 24000 gives two values and a NaN.
// The frequencies must ascend, since the NaNs go at the end.
FirResponse EvaluateFirUpToNyquist(const std::vector<double>& taps, double sampleRate,
                                   const std::vector<double>& frequencies) {
  std::vector<double> below;
  for (double f : frequencies) {
    if (f <= sampleRate / 2 * (1 + 1e-12)) below.push_back(f);
  }
  FirResponse response = EvaluateFir(taps, sampleRate, below);
  response.magnitudeDb.resize(frequencies.size(), kNaN);
  response.groupDelaySamples.resize(frequencies.size(), kNaN);
  return response;
}

}  // namespace tarvok
