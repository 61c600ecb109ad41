#include "audio_engine/media_type.h"

#include <cstdio>
#include <cstring>

namespace tarvok {
namespace {

size_t BlockSize(const WAVEFORMATEX* block) {
  return block->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + block->cbSize;
}

// The base GUID of the wave-format subtypes, {xxxxxxxx-0000-0010-8000-00AA00389B71}.
GUID SubtypeForTag(WORD tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

DWORD SpeakerMask(int channels) {
  switch (channels) {
    case 1: return 0x4;     // front centre
    case 2: return 0x3;     // front left, right
    case 4: return 0x33;    // quadraphonic
    case 6: return 0x3F;    // 5.1
    case 8: return 0x63F;   // 7.1 surround
    default: return 0;      // no assignment
  }
}

WAVEFORMATEX PlainHeader(int channels, int sampleRate, bool isFloat, int bits) {
  WAVEFORMATEX header{};
  header.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  header.nChannels = static_cast<WORD>(channels);
  header.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  header.wBitsPerSample = static_cast<WORD>(bits);
  header.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  header.nAvgBytesPerSec = header.nBlockAlign * static_cast<DWORD>(sampleRate);
  return header;
}

}  // namespace

ComPtr<IAudioMediaType> EngineMediaType::FromBlock(const WAVEFORMATEX* format) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(format);
  std::vector<unsigned char> copy(bytes, bytes + BlockSize(format));
  if (format->wFormatTag == WAVE_FORMAT_PCM) {
    WAVEFORMATEX header;
    std::memcpy(&header, copy.data(), sizeof(header));
    header.cbSize = 0;
    std::memcpy(copy.data(), &header, sizeof(header));
  }
  return FromBytes(std::move(copy));
}

ComPtr<IAudioMediaType> EngineMediaType::FromBytes(std::vector<unsigned char> bytes) {
  return ComPtr<IAudioMediaType>::Adopt(new EngineMediaType(std::move(bytes), std::nullopt));
}

ComPtr<IAudioMediaType> EngineMediaType::Answering(std::vector<unsigned char> bytes, const Answers& given) {
  return ComPtr<IAudioMediaType>::Adopt(new EngineMediaType(std::move(bytes), given));
}

EngineMediaType::EngineMediaType(std::vector<unsigned char> bytes, std::optional<Answers> given)
    : block(std::move(bytes)), answers(given) {
  if (!block.empty() && block.size() < sizeof(WAVEFORMATEX)) block.resize(sizeof(WAVEFORMATEX));
}

HRESULT EngineMediaType::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IAudioMediaType) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IAudioMediaType*>(this);
  return S_OK;
}

ULONG EngineMediaType::AddRef() { return references.fetch_add(1) + 1; }

ULONG EngineMediaType::Release() {
  const ULONG left = references.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT EngineMediaType::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_POINTER;
  if (answers) {
    *compressed = answers->compressed;
    return S_OK;
  }
  UNCOMPRESSEDAUDIOFORMAT format{};
  GetUncompressedAudioFormat(&format);
  *compressed = (format.guidFormatType == KSDATAFORMAT_SUBTYPE_PCM ||
                 format.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
                    ? FALSE
                    : TRUE;
  return S_OK;
}

HRESULT EngineMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  if (theirs == nullptr || block.empty()) return S_FALSE;
  WAVEFORMATEX mine;
  std::memcpy(&mine, block.data(), sizeof(mine));
  if (mine.wFormatTag != theirs->wFormatTag) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  if (BlockSize(theirs) != block.size() || std::memcmp(block.data(), theirs, block.size()) != 0) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return S_OK;
}

const WAVEFORMATEX* EngineMediaType::GetAudioFormat() {
  return block.empty() ? nullptr : reinterpret_cast<const WAVEFORMATEX*>(block.data());
}

HRESULT EngineMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) {
  if (format == nullptr) return E_POINTER;
  if (answers) {
    if (SUCCEEDED(answers->descriptionResult)) *format = answers->description;
    return answers->descriptionResult;
  }
  if (block.empty()) return E_POINTER;
  WAVEFORMATEX header;
  std::memcpy(&header, block.data(), sizeof(header));
  format->dwSamplesPerFrame = header.nChannels;
  format->dwBytesPerSampleContainer = header.wBitsPerSample / 8u;
  format->fFramesPerSecond = static_cast<FLOAT>(header.nSamplesPerSec);
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE && block.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE extensible;
    std::memcpy(&extensible, block.data(), sizeof(extensible));
    format->guidFormatType = extensible.SubFormat;
    format->dwValidBitsPerSample = extensible.Samples.wValidBitsPerSample;
    format->dwChannelMask = extensible.dwChannelMask;
  } else {
    format->guidFormatType = SubtypeForTag(header.wFormatTag);
    format->dwValidBitsPerSample = header.wBitsPerSample;
    format->dwChannelMask = 0;
  }
  return S_OK;
}

std::vector<unsigned char> PlainFormatBlock(int channels, int sampleRate, bool isFloat, int bits) {
  const WAVEFORMATEX header = PlainHeader(channels, sampleRate, isFloat, bits);
  std::vector<unsigned char> bytes(sizeof(header));
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}

std::vector<unsigned char> FileFormatBlock(int channels, int sampleRate, bool isFloat, int bits) {
  if (channels <= 2) return PlainFormatBlock(channels, sampleRate, isFloat, bits);
  WAVEFORMATEXTENSIBLE format{};
  format.Format = PlainHeader(channels, sampleRate, isFloat, bits);
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
  format.dwChannelMask = SpeakerMask(channels);
  format.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  std::vector<unsigned char> bytes(sizeof(format));
  std::memcpy(bytes.data(), &format, sizeof(format));
  return bytes;
}

std::string DescribeFormat(const UNCOMPRESSEDAUDIOFORMAT& format) {
  std::string kind;
  if (format.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
    kind = std::to_string(format.dwValidBitsPerSample) + "-bit float";
  } else if (format.guidFormatType == KSDATAFORMAT_SUBTYPE_PCM) {
    kind = std::to_string(format.dwValidBitsPerSample) + "-bit PCM";
  } else {
    kind = "compressed";
  }
  const auto channels = format.dwSamplesPerFrame;
  char rate[32];
  std::snprintf(rate, sizeof(rate), "%g", static_cast<double>(format.fFramesPerSecond));
  return kind + ", " + std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") + rate + " Hz";
}

}  // namespace tarvok
