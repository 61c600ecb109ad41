// Writes what a microphone records when the sweep file SWEEP is played through a pair of
// simulated loudspeakers (the second 3 dB quieter and 0.5 ms later), for the panel's
// measurement test: simulated_recording SWEEP OUT.wav
#include <sndfile.h>

#include <cstdio>
#include <vector>

#include "tests/tools/support/simulated_loudspeaker.h"

// Plays the first channel of SWEEP through two simulated speakers and writes both results as one
// stereo float WAV at the sweep's own rate. The whole sweep is held in memory, and the recording
// gets as many frames as the sweep has. The exit status is 2 for a wrong argument count, 1 when a
// file cannot be opened or the output does not close properly, and 0 otherwise.
int main(int argc, char** argv) {
  using namespace tarvok::testing;
  if (argc != 3) {
    std::fprintf(stderr, "usage: simulated_recording SWEEP OUT.wav\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (in == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  std::vector<double> interleaved(static_cast<size_t>(info.frames * info.channels));
  sf_readf_double(in, interleaved.data(), info.frames);
  sf_close(in);
  std::vector<double> sweep(static_cast<size_t>(info.frames));
  for (sf_count_t n = 0; n < info.frames; ++n) sweep[static_cast<size_t>(n)] = interleaved[static_cast<size_t>(n * info.channels)];

  const Loudspeaker speakers[] = {TwoWaySpeaker(info.samplerate), TwoWaySpeaker(info.samplerate, -3.0, 24)};
  std::vector<std::vector<double>> recorded;
  // The speakers are played with seeds 7 and 8, so the two channels do not share one seed and each
  // run repeats the same seeds.
  uint32_t seed = 7;
  for (const Loudspeaker& speaker : speakers) {
    Playback playback;
    playback.seed = seed++;
    recorded.push_back(PlayThrough(speaker, sweep, playback));
  }
  SF_INFO outInfo{};
  outInfo.samplerate = info.samplerate;
  outInfo.channels = 2;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
  if (out == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(nullptr));
    return 1;
  }
  std::vector<float> frames;
  // Interleaves the channels frame by frame. Each channel is indexed up to the sweep's length, so
  // PlayThrough must return at least that many samples.
  for (size_t n = 0; n < sweep.size(); ++n) {
    for (const auto& channel : recorded) frames.push_back(static_cast<float>(channel[n]));
  }
  sf_writef_float(out, frames.data(), static_cast<sf_count_t>(sweep.size()));
  return sf_close(out) == 0 ? 0 : 1;
}
