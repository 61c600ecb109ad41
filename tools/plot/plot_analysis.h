// The numbers behind the tool's pictures: responses of FIR filters at chosen frequencies, the
// long-term average spectrum of an audio file and its level over time. Plain computations on the
// tool's thread; nothing here touches the effect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok {

// The left end of every frequency axis.
inline constexpr double kLowestHz = 10;

// Frequencies from `lowHz` to `highHz` (both included), `perOctave` points per octave.
std::vector<double> LogFrequencies(double lowHz, double highHz, int perOctave);

// The response of the filter `taps` (1.0 is unity gain) at `sampleRate`, at each frequency.
struct FirResponse {
  std::vector<double> magnitudeDb;         // 20 log10 |H|; -inf where H is 0
  std::vector<double> groupDelaySamples;   // -d(phase)/d(omega); NaN where |H| is too small to say
};
// Evaluated directly (the sum over the taps at each frequency), so any frequency can be asked
// for. The group delay is Re(sum n h[n] z^-n / sum h[n] z^-n), which needs no phase unwrapping;
// it is NaN where |H| is more than 120 dB below the filter's largest tap sum.
FirResponse EvaluateFir(const std::vector<double>& taps, double sampleRate, const std::vector<double>& frequencies);
// The same, blank (NaN) at the frequencies above the rate's Nyquist frequency, so that filters of
// several rates share one frequency axis.
FirResponse EvaluateFirUpToNyquist(const std::vector<double>& taps, double sampleRate,
                                   const std::vector<double>& frequencies);

// A file's long-term average power spectrum, all channels summed, smoothed over 1/6 octave.
struct AverageSpectrum {
  std::vector<double> levelDb;  // at the frequencies asked for; dB relative to a full-scale sine
};

// The short-term level of a file: RMS over all channels in consecutive windows.
struct LevelTrack {
  double windowSeconds = 0;        // length of one window
  std::vector<double> timeSeconds; // centre of each window
  std::vector<double> levelDb;     // RMS in dBFS (a full-scale sine reads -3); -inf when silent
};

// Both analyses of one audio file, read once.
struct FileAnalysis {
  int sampleRate = 0;
  int channels = 0;
  int64_t frames = 0;
  AverageSpectrum spectrum;
  LevelTrack level;
};

// Reads `path` (anything libsndfile reads) and analyses it: Welch's average of Hann-windowed
// 32768-frame blocks with half overlap, evaluated at `frequencies` after 1/6-octave smoothing, and
// the level in `windowSeconds` windows. Throws Failure naming the file.
FileAnalysis AnalyseFile(const std::string& path, const std::vector<double>& frequencies, double windowSeconds);

// Smooths a power spectrum given on bins k * binHz: at each of `frequencies`, the mean power of
// the bins within 1/12 octave on either side (at least the nearest bin). Returns dB.
std::vector<double> SmoothSixthOctave(const std::vector<double>& binPower, double binHz,
                                      const std::vector<double>& frequencies);

}  // namespace tarvok
