#include "test_media_type.h"

#include <cstring>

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

IAudioMediaType* TestMediaType::Create(const WaveFormat& format) { return new TestMediaType(format); }

HRESULT TestMediaType::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAudioMediaType) {
    *object = static_cast<IAudioMediaType*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TestMediaType::Release() {
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

HRESULT TestMediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  *compressed = FALSE;
  return S_OK;
}

HRESULT TestMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  const bool same = theirs != nullptr && std::memcmp(theirs, block.data(), sizeof(WAVEFORMATEX)) == 0;
  *flags = same ? 0xE : 0;
  return same ? S_OK : S_FALSE;
}

const WAVEFORMATEX* TestMediaType::GetAudioFormat() {
  return block.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(block.data());
}

HRESULT TestMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) {
  if (format == nullptr || block.empty()) return E_POINTER;
  const WAVEFORMATEXTENSIBLE wave = ReadFormat(GetAudioFormat());
  if (wave.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    format->guidFormatType = wave.SubFormat;
    format->dwValidBitsPerSample = wave.Samples.wValidBitsPerSample;
    format->dwChannelMask = wave.dwChannelMask;
  } else {
    format->guidFormatType = {wave.Format.wFormatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    format->dwValidBitsPerSample = wave.Format.wBitsPerSample;
    format->dwChannelMask = 0;
  }
  format->dwSamplesPerFrame = wave.Format.nChannels;
  format->dwBytesPerSampleContainer = wave.Format.wBitsPerSample / 8u;
  format->fFramesPerSecond = static_cast<float>(wave.Format.nSamplesPerSec);
  return S_OK;
}
