// Format objects as the audio engine hands them to an effect: an IAudioMediaType over a copy of
// a wave-format block, plus builders for the blocks the tests use.
#pragma once

#include <atomic>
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

class TestMediaType final : public IAudioMediaType {
 public:
  // One reference for the caller. An empty block gives an object without format.
  static IAudioMediaType* Create(const WaveFormat& format);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override;

 private:
  explicit TestMediaType(const WaveFormat& format) : block(format.bytes) {}
  ~TestMediaType() = default;

  std::vector<BYTE> block;             // the wave-format block
  std::atomic<ULONG> references{1};    // COM references
};

// Owns one reference to a format object.
class MediaType {
 public:
  MediaType() = default;
  explicit MediaType(const WaveFormat& format) : pointer(TestMediaType::Create(format)) {}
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
