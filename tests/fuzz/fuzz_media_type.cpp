/*
 * Implements an audio format object whose answers are fixed at construction. The constructor fits
 * the raw block to the length its own header claims, and GetAudioFormat and IsEqual then work from
 * that block. The description and result code behind GetUncompressedAudioFormat are stored
 * separately, so they may contradict the block. The object starts with one reference and deletes
 * itself when Release drops the last.
 */
#include "fuzz_media_type.h"

#include <algorithm>
#include <cstring>

FuzzMediaType::FuzzMediaType(const UNCOMPRESSEDAUDIOFORMAT& description, HRESULT descriptionResult,
                             std::vector<BYTE> blockBytes, BOOL compressed)
    : description(description), descriptionResult(descriptionResult), block(std::move(blockBytes)),
      compressed(compressed) {
  // Padding must precede the copy, which reads a whole header: an empty block becomes 18 zero
  // bytes, so cbSize is 0 and the size stays 18.
  if (block.size() < sizeof(WAVEFORMATEX)) block.resize(sizeof(WAVEFORMATEX));
  WAVEFORMATEX header;
  std::memcpy(&header, block.data(), sizeof(header));
  std::size_t size = sizeof(WAVEFORMATEX) + header.cbSize;
  if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE) size = std::max(size, sizeof(WAVEFORMATEXTENSIBLE));
  block.resize(size);
}

HRESULT FuzzMediaType::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IAudioMediaType) {
    *object = static_cast<IAudioMediaType*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG FuzzMediaType::Release() {
  const ULONG left = --references;
  if (left == 0) delete this;
  return left;
}

HRESULT FuzzMediaType::IsCompressedFormat(BOOL* result) {
  if (result == nullptr) return E_POINTER;
  *result = compressed;
  return S_OK;
}

HRESULT FuzzMediaType::IsEqual(IAudioMediaType* other, DWORD* flags) {
  if (other == nullptr || flags == nullptr) return E_POINTER;
  *flags = 0;
  const WAVEFORMATEX* theirs = other->GetAudioFormat();
  if (theirs == nullptr) return S_FALSE;
  if (theirs->cbSize + sizeof(WAVEFORMATEX) != block.size() && theirs->wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
    return S_FALSE;
  }
  // Bounds the read by this block and by the length the other header claims: 40 bytes here against
  // cbSize 0 there compares 18.
  const std::size_t compared = std::min<std::size_t>(block.size(), sizeof(WAVEFORMATEX) + theirs->cbSize);
  if (std::memcmp(theirs, block.data(), compared) != 0) return S_FALSE;
  *flags = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES | AUDIOMEDIATYPE_EQUAL_FORMAT_DATA | AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  return S_OK;
}

const WAVEFORMATEX* FuzzMediaType::GetAudioFormat() { return reinterpret_cast<const WAVEFORMATEX*>(block.data()); }

HRESULT FuzzMediaType::GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* format) {
  if (format == nullptr) return E_POINTER;
  // A failure leaves the caller's format untouched; any success code, S_FALSE included, fills it.
  if (FAILED(descriptionResult)) return descriptionResult;
  *format = description;
  return descriptionResult;
}
