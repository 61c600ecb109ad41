#include "test_media_type.h"

#include <cstring>

#include "audio_engine/media_type.h"

WaveFormat PlainFormat(WORD tag, WORD channels, WORD bitsPerSample, DWORD framesPerSecond) {
  WAVEFORMATEX header{};
  header.wFormatTag = tag;
  header.nChannels = channels;
  header.nSamplesPerSec = framesPerSecond;
  header.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
  header.nAvgBytesPerSec = header.nBlockAlign * framesPerSecond;
  header.wBitsPerSample = bitsPerSample;
  header.cbSize = 0;
  WaveFormat format;
  format.bytes.resize(sizeof(header));
  std::memcpy(format.bytes.data(), &header, sizeof(header));
  return format;
}

WaveFormat FloatFormat(WORD channels, DWORD framesPerSecond) {
  return PlainFormat(WAVE_FORMAT_IEEE_FLOAT, channels, 32, framesPerSecond);
}

WaveFormat PcmFormat(WORD bitsPerSample, WORD channels, DWORD framesPerSecond) {
  return PlainFormat(WAVE_FORMAT_PCM, channels, bitsPerSample, framesPerSecond);
}

WaveFormat ExtensibleFormat(const GUID& subFormat, WORD channels, WORD bitsPerSample, WORD validBits,
                            DWORD framesPerSecond, DWORD channelMask) {
  WAVEFORMATEXTENSIBLE block{};
  const WaveFormat plain = PlainFormat(WAVE_FORMAT_EXTENSIBLE, channels, bitsPerSample, framesPerSecond);
  std::memcpy(&block.Format, plain.bytes.data(), sizeof(WAVEFORMATEX));
  block.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  block.Samples.wValidBitsPerSample = validBits;
  block.dwChannelMask = channelMask;
  block.SubFormat = subFormat;
  WaveFormat format;
  format.bytes.resize(sizeof(block));
  std::memcpy(format.bytes.data(), &block, sizeof(block));
  return format;
}

WAVEFORMATEXTENSIBLE ReadFormat(const WAVEFORMATEX* block) {
  WAVEFORMATEXTENSIBLE result{};
  std::memcpy(&result, block, sizeof(WAVEFORMATEX));
  if (block->wFormatTag == WAVE_FORMAT_EXTENSIBLE && block->cbSize >= 22) {
    std::memcpy(&result, block, sizeof(WAVEFORMATEXTENSIBLE));
  }
  return result;
}

IAudioMediaType* NewMediaType(const WaveFormat& format) {
  return tarvok::EngineMediaType::FromBytes(format.bytes).Detach();
}
