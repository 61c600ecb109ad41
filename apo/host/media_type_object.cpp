/*
 * Wraps a wave-format block in a reference-counted format object and converts between such blocks
 * and the engine's uncompressed description. Both Make functions pass a given block to
 * StoreFormat, which validates, copies and classifies it; the read operations then work from that
 * owned copy. Blocks are read through memcpy into local structures, so they need no particular
 * alignment. The block holds the frame rate as a whole number, and a separate float override keeps
 * the exact rate for GetUncompressedAudioFormat.
 */
#include "apo/host/media_type_object.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr UINT32 kHeaderSize = sizeof(WAVEFORMATEX);
constexpr UINT32 kExtensibleSize = sizeof(WAVEFORMATEXTENSIBLE);
constexpr WORD kExtensibleExtraSize = kExtensibleSize - kHeaderSize;  // 22

// {00000000-0000-0010-8000-00AA00389B71}: the wave-format GUIDs are this with the tag in Data1.
constexpr GUID kWaveFormatBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

WAVEFORMATEX ReadHeader(const void* block) {
  WAVEFORMATEX header;
  std::memcpy(&header, block, kHeaderSize);
  return header;
}

WAVEFORMATEXTENSIBLE ReadExtensible(const void* block) {
  WAVEFORMATEXTENSIBLE extensible;
  std::memcpy(&extensible, block, kExtensibleSize);
  return extensible;
}

// Leaves Data1 out, since that is where the format tag sits: the same GUID with Data1 = 3 passes,
// and IsFormatValid then takes 3 as the tag.
bool IsBaseFormatGuid(const GUID& guid) {
  return guid.Data2 == kWaveFormatBase.Data2 && guid.Data3 == kWaveFormatBase.Data3 &&
         std::memcmp(guid.Data4, kWaveFormatBase.Data4, sizeof(guid.Data4)) == 0;
}

// Within 5 % of the byte rate that block alignment and frame rate give. The expected rate is
// taken in the field's own 32 bits, as a block built for a very wide format stores it; the bounds
// around it are wide enough not to wrap.
bool ByteRateIsPlausible(const WAVEFORMATEX& header) {
  // Example: 4 bytes per frame at 48000 frames give 192000, and a twentieth of that is 9600, so
  // 182400 to 201600 pass. For an expected rate below 20 the tolerance divides to 0 and the rates
  // must match exactly.
  const std::uint64_t expected = static_cast<DWORD>(DWORD{header.nBlockAlign} * header.nSamplesPerSec);
  const std::uint64_t actual = header.nAvgBytesPerSec;
  return actual >= expected - expected / 20 && actual <= expected + expected / 20;
}

bool BlockAlignMatches(const WAVEFORMATEX& header) {
  return header.nBlockAlign == static_cast<unsigned>(header.nChannels) * header.wBitsPerSample / 8;
}

// The frame rate as a whole number: truncated toward zero, with values no integer can hold
// (NaN, negative, beyond 32 bits) pinned to the nearest representable end.
DWORD TruncateRate(float framesPerSecond) {
  // Written as a negated comparison so that NaN, for which > is false, also gives 0.
  if (!(framesPerSecond > 0.0f)) return 0;
  if (framesPerSecond >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<DWORD>(framesPerSecond);
}

// A zero field of `source` is a wildcard: it clears the same field of `target` and the fields
// derived from it.
void ApplyWildcards(const WAVEFORMATEX& source, WAVEFORMATEX& target) {
  if (source.nChannels == 0) {
    target.nChannels = 0;
    target.nAvgBytesPerSec = 0;
    target.nBlockAlign = 0;
  }
  if (source.nSamplesPerSec == 0) {
    target.nSamplesPerSec = 0;
    target.nAvgBytesPerSec = 0;
  }
  if (source.wBitsPerSample == 0) {
    target.wBitsPerSample = 0;
    target.nBlockAlign = 0;
  }
  if (source.wFormatTag == 0) target.wFormatTag = 0;
}

}  // namespace

bool IsFormatValid(const WAVEFORMATEX* block, UINT32 size) {
  if (block == nullptr || size < kHeaderSize) return false;
  const WAVEFORMATEX header = ReadHeader(block);
  WORD effectiveTag = header.wFormatTag;
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The sub-format can only be read from a block that carries it.
    if (header.cbSize < kExtensibleExtraSize || size < kExtensibleSize) return false;
    const WAVEFORMATEXTENSIBLE extensible = ReadExtensible(block);
    if (extensible.Samples.wValidBitsPerSample > header.wBitsPerSample) return false;
    // A sub-format outside the wave-format family gets tag 0 and so reaches the default case,
    // accepted without the PCM and float checks.
    effectiveTag = IsBaseFormatGuid(extensible.SubFormat) ? static_cast<WORD>(extensible.SubFormat.Data1 & 0xFFFFu) : 0;
  }
  switch (effectiveTag) {
    case WAVE_FORMAT_PCM:
      return header.nChannels != 0 &&
             (header.wBitsPerSample == 8 || header.wBitsPerSample == 16 || header.wBitsPerSample == 24 ||
              header.wBitsPerSample == 32) &&
             BlockAlignMatches(header) && ByteRateIsPlausible(header);
    case WAVE_FORMAT_IEEE_FLOAT:
      return header.nChannels != 0 && (header.wBitsPerSample == 32 || header.wBitsPerSample == 64) &&
             BlockAlignMatches(header) && ByteRateIsPlausible(header);
    default:
      return true;
  }
}

MediaTypeObject::~MediaTypeObject() { delete[] format; }

HRESULT MediaTypeObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  if (riid == IID_IAudioMediaType || riid == IID_IUnknown) {
    *object = static_cast<IAudioMediaType*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG MediaTypeObject::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&referenceCount)); }

ULONG MediaTypeObject::Release() {
  const LONG count = InterlockedDecrement(&referenceCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT MediaTypeObject::IsCompressedFormat(BOOL* compressed) {
  if (compressed == nullptr) return E_INVALIDARG;
  *compressed = isCompressed;
  return S_OK;
}

// Points into the object's own block: null when no format was stored, and valid only while the
// object lives and StoreFormat has not replaced the block.
const WAVEFORMATEX* MediaTypeObject::GetAudioFormat() { return reinterpret_cast<const WAVEFORMATEX*>(format); }

HRESULT MediaTypeObject::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* uncompressed) {
  if (uncompressed == nullptr || format == nullptr) return E_POINTER;
  const WAVEFORMATEX header = ReadHeader(format);
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // A stored extensible block always holds the full 40 bytes (StoreFormat checks cbSize).
    const WAVEFORMATEXTENSIBLE extensible = ReadExtensible(format);
    uncompressed->guidFormatType = extensible.SubFormat;
    uncompressed->dwValidBitsPerSample = extensible.Samples.wValidBitsPerSample;
    uncompressed->dwChannelMask = extensible.dwChannelMask;
  } else {
    // Builds the GUID from the tag, so tag 1 becomes {00000001-0000-0010-8000-00AA00389B71}. A
    // plain header has no field for valid bits or a channel mask, so all container bits count as
    // valid and the mask is 0.
    uncompressed->guidFormatType = kWaveFormatBase;
    uncompressed->guidFormatType.Data1 = header.wFormatTag;
    uncompressed->dwValidBitsPerSample = header.wBitsPerSample;
    uncompressed->dwChannelMask = 0;
  }
  uncompressed->dwSamplesPerFrame = header.nChannels;
  uncompressed->dwBytesPerSampleContainer = header.wBitsPerSample / 8u;
  uncompressed->fFramesPerSecond = static_cast<float>(header.nSamplesPerSec);
  if (framesPerSecondOverride != 0.0f) uncompressed->fFramesPerSecond = framesPerSecondOverride;
  return S_OK;
}

// Compares in three stages, each setting its flag: type, header fields, extra bytes. S_FALSE from
// a later stage keeps the flags earned so far, so a caller can tell how far the match went. Two
// objects without a format count as equal; one with and one without do not.
HRESULT MediaTypeObject::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_INVALIDARG;
  *flags = 0;
  constexpr DWORD kAllEqual = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA |
                              AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  if (other == static_cast<IAudioMediaType*>(this)) {
    *flags = kAllEqual;
    return S_OK;
  }
  const BYTE* blockA = format;
  const BYTE* blockB = reinterpret_cast<const BYTE*>(other->GetAudioFormat());
  if (blockB == nullptr) {
    if (blockA != nullptr) return S_FALSE;
    *flags = kAllEqual;
    return S_OK;
  }
  if (blockA == nullptr) return S_FALSE;

  WAVEFORMATEX a = ReadHeader(blockA);
  WAVEFORMATEX b = ReadHeader(blockB);
  ApplyWildcards(a, b);
  // This pass also sees the zeros just put into `b`: if `a` has nChannels 0, the first call clears
  // channels, byte rate and block alignment in `b`, and this one clears the same three in `a`.
  ApplyWildcards(b, a);
  // cbSize has no meaning for plain PCM, so it must not make two PCM formats differ.
  if (a.wFormatTag == WAVE_FORMAT_PCM) a.cbSize = 0;
  if (b.wFormatTag == WAVE_FORMAT_PCM) b.cbSize = 0;

  if (a.wFormatTag != b.wFormatTag) return S_FALSE;
  if (a.cbSize != b.cbSize) return S_FALSE;
  // Both sub-formats are present here: a stored extensible block is at least 40 bytes, and the
  // other block's cbSize equals ours.
  if (a.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      ReadExtensible(blockA).SubFormat != ReadExtensible(blockB).SubFormat) {
    return S_FALSE;
  }

  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES;
  if (std::memcmp(&a, &b, kHeaderSize) != 0) return S_FALSE;

  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_DATA;
  // A stored PCM block ends after its 18 header bytes, so nothing behind them may be read.
  const UINT32 extraSize = a.wFormatTag == WAVE_FORMAT_PCM ? 0u : a.cbSize;
  if (std::memcmp(blockA + kHeaderSize, blockB + kHeaderSize, extraSize) != 0) return S_FALSE;

  *flags |= AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return S_OK;
}

// Checks and copies before touching the object, so a refused block or a failed allocation leaves
// the previous format in place. `size` must cover the header and the cbSize bytes it announces: 18
// + 22 = 40 for a standard extensible block.
HRESULT MediaTypeObject::StoreFormat(const WAVEFORMATEX* block, UINT32 size) {
  if (block == nullptr || size < kHeaderSize) return E_INVALIDARG;
  const WAVEFORMATEX header = ReadHeader(block);
  if (size < kHeaderSize + header.cbSize) return E_INVALIDARG;
  if (!IsFormatValid(block, size)) return E_INVALIDARG;

  // PCM keeps the bare header: a 40-byte PCM block with cbSize 22 is stored as 18 bytes, and
  // cbSize is rewritten to 0 below so that it agrees with what is held.
  const UINT32 copySize = header.wFormatTag == WAVE_FORMAT_PCM ? kHeaderSize : kHeaderSize + header.cbSize;
  BYTE* copy = new (std::nothrow) BYTE[copySize];
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, block, copySize);
  if (header.wFormatTag == WAVE_FORMAT_PCM) {
    WAVEFORMATEX stored = header;
    stored.cbSize = 0;
    std::memcpy(copy, &stored, kHeaderSize);
  }
  delete[] format;
  format = copy;

  switch (header.wFormatTag) {
    // Tag 0 leaves the classification as it was, which is FALSE on a new object.
    case 0:
      break;
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
      isCompressed = FALSE;
      break;
    case WAVE_FORMAT_EXTENSIBLE: {
      const GUID subFormat = ReadExtensible(copy).SubFormat;
      isCompressed = (subFormat == KSDATAFORMAT_SUBTYPE_PCM || subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? FALSE : TRUE;
      break;
    }
    default:
      isCompressed = TRUE;
      break;
  }
  return S_OK;
}

HRESULT MakeMediaType(const WAVEFORMATEX* block, UINT32 size, IAudioMediaType** mediaType,
                      float framesPerSecondOverride) {
  if (mediaType == nullptr) return E_INVALIDARG;
  *mediaType = nullptr;
  // The object starts with no references, so the QueryInterface at the end takes the caller's
  // first one; until then it has to be discarded with a plain delete.
  MediaTypeObject* object = new (std::nothrow) MediaTypeObject();
  if (object == nullptr) return E_OUTOFMEMORY;
  if (block != nullptr) {
    const HRESULT hr = object->StoreFormat(block, size);
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
  }
  object->SetFramesPerSecondOverride(framesPerSecondOverride);
  return object->QueryInterface(IID_IAudioMediaType, reinterpret_cast<void**>(mediaType));
}

HRESULT MakeMediaTypeFromUncompressed(const UNCOMPRESSEDAUDIOFORMAT* format, IAudioMediaType** mediaType) {
  if (format == nullptr) return E_POINTER;
  WAVEFORMATEXTENSIBLE block{};
  block.Format.nChannels = static_cast<WORD>(format->dwSamplesPerFrame);
  block.Format.nSamplesPerSec = TruncateRate(format->fFramesPerSecond);
  block.Format.nBlockAlign = static_cast<WORD>(format->dwBytesPerSampleContainer * block.Format.nChannels);
  // The product wraps in 32 bits just as the expected rate in ByteRateIsPlausible does, so
  // StoreFormat's validation agrees with it.
  block.Format.nAvgBytesPerSec = block.Format.nBlockAlign * block.Format.nSamplesPerSec;
  block.Format.wBitsPerSample = static_cast<WORD>(8 * format->dwBytesPerSampleContainer);

  const bool plainType = format->guidFormatType == KSDATAFORMAT_SUBTYPE_PCM ||
                         format->guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  UINT32 size;
  // Stereo with 16 valid bits in 2 bytes takes the short form. With 24 valid bits in 4 bytes the
  // container is 32 bits wide, and only the extensible form can state the difference, just as only
  // it can carry a channel mask.
  if (format->dwSamplesPerFrame <= 2 && format->dwValidBitsPerSample == block.Format.wBitsPerSample && plainType) {
    block.Format.wFormatTag = format->guidFormatType == KSDATAFORMAT_SUBTYPE_PCM ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
    block.Format.cbSize = 0;
    size = kHeaderSize;
  } else {
    block.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    block.Format.cbSize = kExtensibleExtraSize;
    block.Samples.wValidBitsPerSample = static_cast<WORD>(format->dwValidBitsPerSample);
    block.dwChannelMask = format->dwChannelMask;
    block.SubFormat = format->guidFormatType;
    size = kExtensibleSize;
  }
  return MakeMediaType(&block.Format, size, mediaType, format->fFramesPerSecond);
}
