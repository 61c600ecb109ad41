/*
 * Converts between the interleaved frames of audio files and one column per channel. Written audio
 * first goes into a PendingFile and reaches its target when that is committed.
 */
#include "tools/audio/whole_audio.h"

#include "tools/audio/audio_file.h"

namespace tarvok {

AudioColumns ReadAudioColumns(const std::string& path, SampleScan* scan) {
  AudioReader reader(path);
  AudioColumns audio;
  audio.sampleRate = reader.SampleRate();
  const size_t channels = static_cast<size_t>(reader.Channels());
  audio.channels.resize(channels);
  std::vector<double> block(4096 * channels);
  // Blocks of up to 4096 frames are appended until a read yields nothing, so the length need not
  // be known beforehand.
  for (;;) {
    const int64_t got = reader.Read(block.data(), 4096);
    if (got <= 0) break;
    for (int64_t frame = 0; frame < got; ++frame) {
      for (size_t c = 0; c < channels; ++c) audio.channels[c].push_back(block[static_cast<size_t>(frame) * channels + c]);
    }
  }
  if (scan != nullptr) *scan = reader.Scan();
  return audio;
}

void WriteAudioColumns(const std::string& path, const AudioColumns& audio, int format) {
  WriteAudioColumnsPending(path, audio, format)->Commit();
}

std::unique_ptr<PendingFile> WriteAudioColumnsPending(const std::string& path, const AudioColumns& audio, int format) {
  const int channels = static_cast<int>(audio.channels.size());
  FloatAudioWriter writer(path, audio.sampleRate, channels, format);
  // The frame count is that of channel 0, so the other columns must be at least as long. In
  // stereo, frame 3 of channel 1 lands at index 7.
  std::vector<float> interleaved(audio.Frames() * audio.channels.size());
  for (size_t frame = 0; frame < audio.Frames(); ++frame) {
    for (size_t c = 0; c < audio.channels.size(); ++c) {
      interleaved[frame * audio.channels.size() + c] = static_cast<float>(audio.channels[c][frame]);
    }
  }
  writer.Write(interleaved.data(), static_cast<int64_t>(audio.Frames()));
  return writer.Finish();
}

}  // namespace tarvok
