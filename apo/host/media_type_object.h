// The effect's own IAudioMediaType: the format objects it hands back to the audio engine as
// format suggestions, and the rules for which wave-format blocks it accepts.
//
// Threading: the data never changes after creation, so any thread may call the read operations;
// the reference count changes by interlocked operations.
#pragma once

#include "platform/audio_engine.h"

class MediaTypeObject : public IAudioMediaType {
 public:
  MediaTypeObject() = default;
  MediaTypeObject(const MediaTypeObject&) = delete;
  MediaTypeObject& operator=(const MediaTypeObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override;
  virtual ~MediaTypeObject();

  // Validates `block` (`size` bytes) and keeps a copy of it in place of any previous one.
  HRESULT StoreFormat(const WAVEFORMATEX* block, UINT32 size);
  void SetFramesPerSecondOverride(float framesPerSecond) { framesPerSecondOverride = framesPerSecond; }

 private:
  volatile LONG referenceCount = 0;     // COM references; the object deletes itself at 0
  BOOL isCompressed = FALSE;            // the stored format is not plain PCM or float
  BYTE* format = nullptr;               // owned copy of the WAVEFORMATEX-shaped block, or null
  float framesPerSecondOverride = 0.0f; // exact rate reported instead of the block's, 0 = none
};

// A new format object holding a copy of `block` (may be null: an object without format) whose
// reported rate is `framesPerSecondOverride` when that is non-zero.
HRESULT MakeMediaType(const WAVEFORMATEX* block, UINT32 size, IAudioMediaType** mediaType,
                      float framesPerSecondOverride);

// A new format object describing `format`: a plain 18-byte block for PCM or float with at most two
// channels and no padding bits, a WAVEFORMATEXTENSIBLE block otherwise. The float rate is kept
// exactly as the override.
HRESULT MakeMediaTypeFromUncompressed(const UNCOMPRESSEDAUDIOFORMAT* format, IAudioMediaType** mediaType);

// Whether a block of `size` bytes is a self-consistent wave format (PCM and float block
// alignment and byte rate, extensible size and valid bits).
bool IsFormatValid(const WAVEFORMATEX* block, UINT32 size);
