/*
 * Builds the wave-format blocks the tests use and turns them into format objects or flat structs.
 * The float and PCM helpers go through PlainFormat with a fixed tag, float always at 32 bits.
 */
#include "test_media_type.h"

#include <cstring>

#include "audio_engine/media_type.h"

WaveFormat PlainFormat(WORD tag, WORD channels, WORD bitsPerSample, DWORD framesPerSecond) {
  return {tarvok::PlainFormatBlock(tag, channels, bitsPerSample, framesPerSecond)};
}

WaveFormat FloatFormat(WORD channels, DWORD framesPerSecond) {
  return PlainFormat(WAVE_FORMAT_IEEE_FLOAT, channels, 32, framesPerSecond);
}

WaveFormat PcmFormat(WORD bitsPerSample, WORD channels, DWORD framesPerSecond) {
  return PlainFormat(WAVE_FORMAT_PCM, channels, bitsPerSample, framesPerSecond);
}

WaveFormat ExtensibleFormat(const GUID& subFormat, WORD channels, WORD bitsPerSample, WORD validBits,
                            DWORD framesPerSecond, DWORD channelMask) {
  return {tarvok::ExtensibleFormatBlock(subFormat, channels, bitsPerSample, validBits, framesPerSecond, channelMask)};
}

WAVEFORMATEXTENSIBLE ReadFormat(const WAVEFORMATEX* block) {
  WAVEFORMATEXTENSIBLE result{};
  std::memcpy(&result, block, sizeof(WAVEFORMATEX));
  // The tail is read only if the header declares it: 18 header bytes plus 22 extra make the 40 of
  // WAVEFORMATEXTENSIBLE, so a plain block is not read past its end.
  if (block->wFormatTag == WAVE_FORMAT_EXTENSIBLE && block->cbSize >= 22) {
    std::memcpy(&result, block, sizeof(WAVEFORMATEXTENSIBLE));
  }
  return result;
}

IAudioMediaType* NewMediaType(const WaveFormat& format) {
  return tarvok::EngineMediaType::FromBytes(format.bytes).Detach();
}
