// A format object as a careless or hostile audio engine could hand it over: every answer comes
// from fuzz input, and the block it returns is exactly as long as its own header claims.
#pragma once

#include <atomic>
#include <vector>

#include "platform/audio_engine.h"

class FuzzMediaType final : public IAudioMediaType {
 public:
  // `block` is padded to a whole header and then cut to 18 + cbSize bytes (40 at most for a
  // format whose header says extensible, so the sub-format is there to read).
  FuzzMediaType(const UNCOMPRESSEDAUDIOFORMAT& description, HRESULT descriptionResult, std::vector<BYTE> block,
                BOOL compressed);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override;

  ULONG references_now() const { return references; }

 private:
  ~FuzzMediaType() = default;

  UNCOMPRESSEDAUDIOFORMAT description;  // what GetUncompressedAudioFormat reports
  HRESULT descriptionResult;            // what GetUncompressedAudioFormat returns
  std::vector<BYTE> block;              // what GetAudioFormat points at
  BOOL compressed;                      // what IsCompressedFormat reports
  std::atomic<ULONG> references{1};     // COM references
};
