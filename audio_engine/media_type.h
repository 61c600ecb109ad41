// The audio engine's own media type objects: what it hands the effect as requested and opposite
// formats during negotiation and in the connection descriptors. (The effect's media type class is
// internal to the module; the engine brings its own.) Besides the engine's well-formed copies,
// tests hand the effect blocks exactly as given, and fuzzers objects whose every answer is chosen.
//
// Threading: the reference count is atomic; the format never changes after creation, so any
// thread may read it.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/com_ptr.h"
#include "platform/audio_engine.h"

namespace tarvok {

class EngineMediaType final : public IAudioMediaType {
 public:
  // A copy of a format block (18 + cbSize bytes, or 18 for PCM); the object starts with one
  // reference, which the caller owns.
  static ComPtr<IAudioMediaType> FromBlock(const WAVEFORMATEX* block);
  // Exactly these bytes as the format block, however they are formed; none gives an object
  // without a format (GetAudioFormat answers null, GetUncompressedAudioFormat E_POINTER). A
  // non-empty block is padded with zeros to a whole WAVEFORMATEX.
  static ComPtr<IAudioMediaType> FromBytes(std::vector<unsigned char> bytes);

  // What an engine that does not derive its answers from the block says instead.
  struct Answers {
    UNCOMPRESSEDAUDIOFORMAT description{};  // GetUncompressedAudioFormat's format
    HRESULT descriptionResult = S_OK;       // and its result (a failure leaves the format alone)
    BOOL compressed = FALSE;                // IsCompressedFormat's answer
  };
  // The block as FromBytes keeps it, with these answers.
  static ComPtr<IAudioMediaType> Answering(std::vector<unsigned char> bytes, const Answers& answers);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override;
  HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType* other, DWORD* flags) override;
  const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override;
  HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) override;

 private:
  EngineMediaType(std::vector<unsigned char> bytes, std::optional<Answers> answers);
  ~EngineMediaType() = default;

  std::atomic<ULONG> references{1};  // the object deletes itself at 0
  std::vector<unsigned char> block;  // the format block (18 + cbSize bytes when the engine made it)
  std::optional<Answers> answers;    // given answers, or none to read them from the block
};

// Wave-format blocks, the one place their fields are filled in: block align and byte rate follow
// from the channels, the container width and the rate. Any values are taken as given (tests hand
// the effect formats no engine would make).
//
// A plain (18-byte) block of any format tag.
std::vector<unsigned char> PlainFormatBlock(WORD tag, WORD channels, WORD bitsPerSample, DWORD framesPerSecond);
// An extensible (40-byte) block.
std::vector<unsigned char> ExtensibleFormatBlock(const GUID& subFormat, WORD channels, WORD bitsPerSample,
                                                 WORD validBitsPerSample, DWORD framesPerSecond, DWORD channelMask);

// The format block a file's samples are delivered in: PCM or IEEE float of the file's width, as a
// plain block for one or two channels and as an extensible block (with the usual speaker mask for
// the channel count) otherwise.
std::vector<unsigned char> FileFormatBlock(int channels, int sampleRate, bool isFloat, int bits);

// "32-bit float, 2 channels, 48000 Hz" for messages and the summary.
std::string DescribeFormat(const UNCOMPRESSEDAUDIOFORMAT& format);

}  // namespace tarvok
