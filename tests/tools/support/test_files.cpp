/*
 * Makes and reads the material the tool tests work on: audio files through libsndfile, repeatable
 * noise and impulse responses, and registry text for a machine. Audio holds interleaved floats
 * whatever the file's format. The wisdom functions find the end of the stored value in one shared
 * way, so it can be decoded, changed and put back with the rest of the file untouched.
 */
#include "tests/tools/support/test_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvok::testing {

void WriteWav(const std::string& path, const Audio& audio, int subformat) {
  WriteAudioFile(path, audio, SF_FORMAT_WAV | subformat);
}

void WriteAudioFile(const std::string& path, const Audio& audio, int format) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = audio.channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
  // Integer files are written without libsndfile's clipping surprises: samples stay in range.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_float(file, audio.samples.data(), audio.Frames());
  sf_close(file);
}

Audio ReadAudio(const std::string& path) {
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
  Audio audio;
  audio.sampleRate = info.samplerate;
  audio.channels = info.channels;
  audio.format = info.format;
  // Read to the end in blocks: a file written into a pipe states no length (or a huge one).
  constexpr sf_count_t kBlock = 65536;
  // Each round grows the vector by a full block and trims it to what arrived: 70000 stereo frames
  // come as 65536 and 4464, leaving 140000 samples. A short block ends the loop, and a negative
  // count is taken as nothing read.
  for (;;) {
    const std::size_t at = audio.samples.size();
    audio.samples.resize(at + static_cast<size_t>(kBlock * info.channels));
    const sf_count_t got = sf_readf_float(file, audio.samples.data() + at, kBlock);
    audio.samples.resize(at + static_cast<size_t>(std::max<sf_count_t>(got, 0) * info.channels));
    if (got < kBlock) break;
  }
  sf_close(file);
  return audio;
}

Audio Noise(int sampleRate, int channels, int64_t frames, float amplitude, uint32_t seed) {
  Audio audio;
  audio.sampleRate = sampleRate;
  audio.channels = channels;
  audio.samples.resize(static_cast<size_t>(frames * channels));
  uint32_t state = seed * 2654435761u + 1u;
  for (float& sample : audio.samples) {
    state = state * 1664525u + 1013904223u;
    // The top 24 bits fit a float exactly and map to [-1, 1) before scaling. One sequence runs
    // across the interleaved samples, so channels do not repeat each other.
    sample = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return audio;
}

Audio Noise16(int sampleRate, int channels, int64_t frames, float amplitude, uint32_t seed) {
  Audio audio = Noise(sampleRate, channels, frames, amplitude, seed);
  // 0.1 becomes step 3277 of 32768. Keep the amplitude at or below 32767/32768, because 1.0 is
  // step 32768, one past the highest 16-bit value.
  for (float& sample : audio.samples) sample = std::round(sample * 32768.0f) / 32768.0f;
  return audio;
}

Audio Impulse(int sampleRate, int length, const std::vector<std::pair<int, float>>& taps) {
  Audio audio;
  audio.sampleRate = sampleRate;
  audio.channels = 1;
  audio.samples.assign(static_cast<size_t>(length), 0.0f);
  // Positions must lie from 0 to length - 1; a repeated position keeps its last value, not the
  // sum.
  for (const auto& [position, value] : taps) audio.samples[static_cast<size_t>(position)] = value;
  return audio;
}

std::string MachineText(const MachineSettings& settings) {
  // snprintf cuts off what does not fit, so this must grow with the list of values.
  char dwords[512];
  std::snprintf(dwords, sizeof(dwords),
                "\"TarvokEnabled\"=dword:%08x\n\"Tarvok3dEnabled\"=dword:%08x\n"
                "\"TarvokAutoVolumeEnabled\"=dword:%08x\n\"3DSoundTarget\"=dword:%08x\n"
                "\"DisableSpeakerModeMonitoring\"=dword:00000000\n",
                settings.enabled, settings.threeD, settings.autoVolume, settings.soundTarget);
  const std::string endpoint =
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" +
      std::string(kTestEndpoint);
  return "Windows Registry Editor Version 5.00\n\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirelund\\TARVOKAPO\\Settings]\n" +
         std::string(dwords) + "\n[" + endpoint + "]\n\"DeviceState\"=dword:00000001\n\n[" + endpoint +
         "\\Properties]\n\"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4\"=\"" + kTestEndpoint + "\"\n\n[" + endpoint +
         "\\FxProperties]\n\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6\"=dword:00000001\n"
         "\"{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26\"=dword:00000000\n";
}

double MaxDifference(const Audio& actual, const Audio& expected, int64_t shift, int firstChannel, int lastChannel) {
  double worst = 0.0;
  for (int64_t n = 0; n < expected.Frames(); ++n) {
    const int64_t m = n + shift;
    // Frames without a partner are skipped, so the result is 0.0 when nothing overlaps; a test
    // that cares about length must check it separately.
    if (m < 0 || m >= actual.Frames()) continue;
    for (int c = firstChannel; c < lastChannel; ++c) {
      worst = std::max(worst, std::fabs(static_cast<double>(actual.At(m, c)) - expected.At(n, c)));
    }
  }
  return worst;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // A file that cannot be opened reads as an empty string, while WriteText throws.
  content << in.rdbuf();
  return content.str();
}

namespace {

// Where the machine file's "ConvolverWisdom" value ends: at the first line end (CRLF or LF) not
// continued by a backslash.
std::size_t StoredWisdomEnd(const std::string& file, std::size_t at) {
  bool continued = false;
  for (; at < file.size(); ++at) {
    if (file[at] == '\n') {
      // This is the position of the newline itself, so with CRLF the carriage return is still
      // inside the range.
      if (!continued) return at;
      continued = false;
    } else if (file[at] == '\\') {
      continued = true;
    } else if (file[at] != '\r') {
      // A carriage return does not get here and leaves the flag alone, so a backslash before CRLF
      // still continues the line.
      continued = false;
    }
  }
  return at;
}

}  // namespace

std::string StoredWisdomIn(const std::string& file) {
  const std::size_t start = file.find("\"ConvolverWisdom\"=hex:");
  if (start == std::string::npos) return {};
  const std::size_t end = StoredWisdomEnd(file, start);
  std::string bytes;
  for (std::size_t at = start + std::strlen("\"ConvolverWisdom\"=hex:"); at + 1 < end; ++at) {
    // Two digits make one byte, and commas, backslashes, spaces and line ends are passed over:
    // 01,a0 gives 0x01 and 0xa0.
    if (std::isxdigit(static_cast<unsigned char>(file[at])) != 0) {
      bytes.push_back(static_cast<char>(std::stoi(file.substr(at, 2), nullptr, 16)));
      ++at;
    }
  }
  return bytes;
}

std::string WithStoredWisdom(const std::string& file, const std::string& bytes) {
  // The file must already hold the value; without it the last substr below throws
  // std::out_of_range.
  const std::size_t start = file.find("\"ConvolverWisdom\"=hex:");
  std::string hex = "\"ConvolverWisdom\"=hex:";
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps a byte such as 0xa0 from being sign-extended and printed as ffffffa0.
    std::snprintf(digits, sizeof(digits), i == 0 ? "%02x" : ",%02x", static_cast<unsigned char>(bytes[i]));
    hex += digits;
  }
  std::size_t end = StoredWisdomEnd(file, start);
  // Leaves the carriage return in the file, so the new line ends as the old one did.
  if (end > start && file[end - 1] == '\r') --end;
  return file.substr(0, start) + hex + file.substr(end);
}

std::string WithEditedWisdom(const std::string& file) {
  std::string edited = StoredWisdomIn(file);
  // Changes the fifth byte from the end, so at least five must be stored. '0' becomes '1' and
  // anything else '0', so the byte always differs while the length stays.
  edited[edited.size() - 5] = edited[edited.size() - 5] == '0' ? '1' : '0';
  return WithStoredWisdom(file, edited);
}

}  // namespace tarvok::testing
