/*
 * Builds wave-format blocks and wraps them in reference-counted media type objects that the effect
 * can query. The block functions fill their headers through PlainHeader, while FromBlock,
 * FromBytes and Answering put bytes the object owns into a new object. That object works out its
 * answers from those bytes on each call, unless it was given fixed answers, which replace only the
 * compressed flag and the uncompressed description. Its methods copy their own header out with
 * memcpy, relying on the constructor to make any non-empty block large enough.
 */
#include "audio_engine/media_type.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarvok {
namespace {

// cbSize counts the bytes after the 18-byte header, so an extensible block with cbSize 22 takes
// 40. For PCM the field is ignored and the size is the header alone.
size_t BlockSize(const WAVEFORMATEX* block) {
  return block->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + block->cbSize;
}

// The base GUID of the wave-format subtypes, {xxxxxxxx-0000-0010-8000-00AA00389B71}.
GUID SubtypeForTag(WORD tag) {
  return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Each set bit is one speaker, so a mask has as many bits as there are channels: 0x3F has six.
// Counts not listed, such as 3, get 0.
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

WAVEFORMATEX PlainHeader(WORD tag, WORD channels, WORD bitsPerSample, DWORD framesPerSecond) {
  WAVEFORMATEX header{};
  header.wFormatTag = tag;
  header.nChannels = channels;
  header.nSamplesPerSec = framesPerSecond;
  header.wBitsPerSample = bitsPerSample;
  // In unsigned arithmetic: the largest product of two WORDs does not fit an int.
  header.nBlockAlign = static_cast<WORD>(static_cast<uint32_t>(channels) * bitsPerSample / 8u);
  // Two channels of 16 bits give a block align of 4, and so 192000 bytes per second at 48000 Hz.
  header.nAvgBytesPerSec = header.nBlockAlign * framesPerSecond;
  return header;
}

template <typename Block>
std::vector<unsigned char> BytesOf(const Block& block) {
  std::vector<unsigned char> bytes(sizeof(block));
  std::memcpy(bytes.data(), &block, sizeof(block));
  return bytes;
}

}  // namespace

ComPtr<IAudioMediaType> EngineMediaType::FromBlock(const WAVEFORMATEX* format) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(format);
  std::vector<unsigned char> copy(bytes, bytes + BlockSize(format));
  // cbSize carries no meaning for PCM, so it is zeroed: otherwise two copies of one PCM format
  // could differ in IsEqual's byte comparison.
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
  // The padding lets the other methods copy a whole header out of a non-empty block without
  // reading past its end.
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
  // fetch_sub returns the count before the subtraction, so just one caller sees 0 left. The result
  // is kept in a local because no member may be touched after the delete.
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
  // An empty block makes this fail and leaves the format zeroed, which matches neither subtype, so
  // the answer is TRUE.
  GetUncompressedAudioFormat(&format);
  *compressed = (format.guidFormatType == KSDATAFORMAT_SUBTYPE_PCM ||
                 format.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
                    ? FALSE
                    : TRUE;
  return S_OK;
}

// The flags build up as the comparison goes on: two plain float formats that differ in rate give
// S_FALSE with just the format-type flag set.
HRESULT EngineMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  if (theirs == nullptr || block.empty()) return S_FALSE;
  WAVEFORMATEX mine;
  std::memcpy(&mine, block.data(), sizeof(mine));
  if (mine.wFormatTag != theirs->wFormatTag) return S_FALSE;
  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  // The sizes are compared first so that memcmp does not run past the end of the shorter block.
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
  // A block that has the extensible tag but is shorter than the full structure is read as a plain
  // header, so no bytes beyond it are touched.
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE && block.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
    WAVEFORMATEXTENSIBLE extensible;
    std::memcpy(&extensible, block.data(), sizeof(extensible));
    format->guidFormatType = extensible.SubFormat;
    format->dwValidBitsPerSample = extensible.Samples.wValidBitsPerSample;
    format->dwChannelMask = extensible.dwChannelMask;
  } else {
    // Tag 1 becomes the PCM subtype and tag 3 the float subtype, so callers can test plain and
    // extensible formats against the same GUIDs.
    format->guidFormatType = SubtypeForTag(header.wFormatTag);
    format->dwValidBitsPerSample = header.wBitsPerSample;
    format->dwChannelMask = 0;
  }
  return S_OK;
}

std::vector<unsigned char> PlainFormatBlock(WORD tag, WORD channels, WORD bitsPerSample, DWORD framesPerSecond) {
  return BytesOf(PlainHeader(tag, channels, bitsPerSample, framesPerSecond));
}

std::vector<unsigned char> ExtensibleFormatBlock(const GUID& subFormat, WORD channels, WORD bitsPerSample,
                                                 WORD validBitsPerSample, DWORD framesPerSecond, DWORD channelMask) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format = PlainHeader(WAVE_FORMAT_EXTENSIBLE, channels, bitsPerSample, framesPerSecond);
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = validBitsPerSample;
  format.dwChannelMask = channelMask;
  format.SubFormat = subFormat;
  return BytesOf(format);
}

std::vector<unsigned char> FileFormatBlock(int channels, int sampleRate, bool isFloat, int bits) {
  const auto channelCount = static_cast<WORD>(channels);
  const auto width = static_cast<WORD>(bits);
  const auto rate = static_cast<DWORD>(sampleRate);
  // A 2-channel 16-bit PCM file gives an 18-byte block; 6 channels give 40 bytes with mask 0x3F.
  if (channels <= 2) {
    return PlainFormatBlock(isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM, channelCount, width, rate);
  }
  return ExtensibleFormatBlock(isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM, channelCount,
                               width, width, rate, SpeakerMask(channels));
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
  // %g leaves off zeros after the decimal point, so 48000.0 prints as 48000.
  std::snprintf(rate, sizeof(rate), "%g", static_cast<double>(format.fFramesPerSecond));
  return kind + ", " + std::to_string(channels) + (channels == 1 ? " channel, " : " channels, ") + rate + " Hz";
}

}  // namespace tarvok
