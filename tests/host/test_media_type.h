// Format objects as the audio engine hands them to an effect: the engine's IAudioMediaType over a
// copy of a wave-format block, plus the blocks the tests use, in the shapes they name them (the
// fields are filled in by the audio engine's builders, audio_engine/media_type.h).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/audio_engine.h"

// A wave-format block: 18 bytes for a plain format, 40 for an extensible one.
struct WaveFormat {
  std::vector<BYTE> bytes;
  const WAVEFORMATEX* header() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes.data()); }
};

WaveFormat PlainFormat(WORD tag, WORD channels, WORD bitsPerSample, DWORD framesPerSecond);
WaveFormat FloatFormat(WORD channels, DWORD framesPerSecond);
WaveFormat PcmFormat(WORD bitsPerSample, WORD channels, DWORD framesPerSecond);
WaveFormat ExtensibleFormat(const GUID& subFormat, WORD channels, WORD bitsPerSample, WORD validBits,
                            DWORD framesPerSecond, DWORD channelMask);

// Reads a block into a WAVEFORMATEXTENSIBLE (the tail stays zero for a plain block).
WAVEFORMATEXTENSIBLE ReadFormat(const WAVEFORMATEX* block);

// The audio engine's format object over exactly these bytes (audio_engine/media_type.h), one
// reference for the caller. An empty block gives an object without format.
IAudioMediaType* NewMediaType(const WaveFormat& format);

// Owns one reference to a format object.
class MediaType {
 public:
  MediaType() = default;
  explicit MediaType(const WaveFormat& format) : pointer(NewMediaType(format)) {}
  MediaType(const MediaType&) = delete;
  MediaType& operator=(const MediaType&) = delete;
  ~MediaType() { Reset(); }
  void Reset() {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }
  IAudioMediaType* get() const { return pointer; }
  IAudioMediaType** out() {
    Reset();
    return &pointer;
  }

 private:
  IAudioMediaType* pointer = nullptr;  // one reference, or null
};
