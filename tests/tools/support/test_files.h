// Files the tool tests feed the tool: audio files (written and read back with libsndfile),
// impulse responses, machine registry files and simple test signals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok::testing {

struct Audio {
  int sampleRate = 0;
  int channels = 0;
  int format = 0;              // libsndfile's format word as read
  std::vector<float> samples;  // interleaved

  int64_t Frames() const { return channels == 0 ? 0 : static_cast<int64_t>(samples.size()) / channels; }
  float At(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// `subformat` is a libsndfile subtype (SF_FORMAT_FLOAT, SF_FORMAT_PCM_16, ...); WAV container.
void WriteWav(const std::string& path, const Audio& audio, int subformat);
// The same in any libsndfile format word (container | subformat).
void WriteAudioFile(const std::string& path, const Audio& audio, int format);
Audio ReadAudio(const std::string& path);

// Deterministic white noise in [-amplitude, amplitude], interleaved.
Audio Noise(int sampleRate, int channels, int64_t frames, float amplitude, uint32_t seed = 1);
// The same, rounded to 16-bit steps so that a 16-bit file holds it exactly.
Audio Noise16(int sampleRate, int channels, int64_t frames, float amplitude, uint32_t seed = 1);

// A one-channel impulse response: `length` taps, zero but for the given (position, value) pairs.
Audio Impulse(int sampleRate, int length, const std::vector<std::pair<int, float>>& taps);

// A machine: one active render endpoint, the five settings as given, speaker mode 1, no bypass.
struct MachineSettings {
  uint32_t enabled = 1;
  uint32_t threeD = 0;
  uint32_t autoVolume = 0;
  uint32_t soundTarget = 0xFFFFFFFFu;
};
inline constexpr const char* kTestEndpoint = "{0C1B2A39-4857-4666-8775-A4B3C2D1E0F9}";
std::string MachineText(const MachineSettings& settings);
// The largest difference between `actual` frame n + `shift` and `expected` frame n, over the
// frames where both exist, for the channels [firstChannel, lastChannel).
double MaxDifference(const Audio& actual, const Audio& expected, int64_t shift, int firstChannel, int lastChannel);

void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// A machine file's "ConvolverWisdom" value, decoded from its hex lines (empty when it has none),
// and the file with the value replaced by `bytes` on one line.
std::string StoredWisdomIn(const std::string& file);
std::string WithStoredWisdom(const std::string& file, const std::string& bytes);
// The stored wisdom of machine `file` with one digit of its text changed, so that its checksum
// no longer matches (the file with it).
std::string WithEditedWisdom(const std::string& file);

}  // namespace tarvok::testing
