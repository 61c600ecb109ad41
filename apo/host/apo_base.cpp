/*
 * Answers an audio host's format questions and guards the switch between the unlocked and locked
 * states of a processing object. Both format questions end in NegotiateFormat, which bends a
 * request into the processed float family, then towards the opposite side's format where the
 * registration flags demand a match. Locking goes through CheckConnections, which caches the first
 * connection's format, asks the same format questions for each input and output pair, compares
 * buffers and finally calls a hook that a derived object can override. FinalConstruct has to run
 * before the first lock or unlock, since both enter processLock.
 */
#include "apo/host/apo_base.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "apo/host/media_type_object.h"

namespace {

constexpr DWORD kMinChannels = 1;
constexpr DWORD kMaxChannels = 4096;
constexpr float kMinFramesPerSecond = 10.0f;
constexpr float kMaxFramesPerSecond = 384000.0f;
constexpr DWORD kFloatContainerBytes = 4;
constexpr DWORD kFloatValidBits = 32;

// Releases a format object when it goes out of scope.
class MediaTypeReference {
 public:
  MediaTypeReference() = default;
  // A copy would release the same single reference a second time.
  MediaTypeReference(const MediaTypeReference&) = delete;
  MediaTypeReference& operator=(const MediaTypeReference&) = delete;
  ~MediaTypeReference() {
    if (pointer != nullptr) pointer->Release();
  }
  // Meant to be filled once per object: a second write would replace the pointer without releasing
  // the first.
  IAudioMediaType** Out() { return &pointer; }

 private:
  IAudioMediaType* pointer = nullptr;  // one reference, or null
};

// The byte range [start, end) that a connection's buffer spans at its maximum frame count.
bool BufferRange(const APO_CONNECTION_DESCRIPTOR& connection, std::uint64_t* start, std::uint64_t* end) {
  if (connection.pFormat == nullptr) return false;
  // The frame count is widened to 64 bits before it is multiplied, so a large buffer cannot wrap
  // in 32 bits. For 480 frames of 2 channels at 4 bytes, end lies 480 * 4 * 2 = 3840 bytes after
  // start.
  UNCOMPRESSEDAUDIOFORMAT format;
  if (FAILED(connection.pFormat->GetUncompressedAudioFormat(&format))) return false;
  *start = connection.pBuffer;
  *end = *start + std::uint64_t{connection.u32MaxFrameCount} * format.dwBytesPerSampleContainer *
                      format.dwSamplesPerFrame;
  return true;
}

}  // namespace

// Keeps the pointer and not a copy, so the record must outlive the object.
ApoBase::ApoBase(const APO_REG_PROPERTIES* properties) : registrationProperties(properties) {
  // Zeroing does not make the lock usable; FinalConstruct does that and sets processLockReady.
  std::memset(&processLock, 0, sizeof(processLock));
}

ApoBase::~ApoBase() {
  // An object destroyed before FinalConstruct has no initialised section, and deleting one would
  // be undefined.
  if (processLockReady) DeleteCriticalSection(&processLock);
}

HRESULT ApoBase::FinalConstruct() {
  // A repeated call does nothing, because initialising a live critical section again is undefined.
  if (!processLockReady) {
    InitializeCriticalSection(&processLock);
    processLockReady = true;
  }
  return S_OK;
}

HRESULT ApoBase::GetRegistrationProperties(APO_REG_PROPERTIES** properties) {
  if (properties == nullptr) return E_POINTER;
  *properties = nullptr;
  // The record ends in a one-element interface list; the copy carries the whole list.
  const SIZE_T size = offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList) +
                      SIZE_T{registrationProperties->u32NumAPOInterfaces} * sizeof(IID);
  // The caller owns the copy and frees it with CoTaskMemFree. An IID takes 16 bytes, so three
  // interfaces add 48 bytes to the fixed part; the record must really hold as many entries as its
  // count says, since memcpy reads them all.
  void* copy = CoTaskMemAlloc(size);
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, registrationProperties, size);
  *properties = static_cast<APO_REG_PROPERTIES*>(copy);
  return S_OK;
}

HRESULT ApoBase::GetInputChannelCount(UINT32* channelCount) {
  if (!initialized) return APOERR_NOT_INITIALIZED;
  // The count is the one cached by CheckConnections, and stays 0 until a check has stored it.
  if (channelCount == nullptr) return E_POINTER;
  *channelCount = samplesPerFrame;
  return S_OK;
}

HRESULT ApoBase::IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                        IAudioMediaType** supported) {
  // A null opposite is allowed and means that no other side constrains the answer.
  if (requested == nullptr || supported == nullptr) return E_POINTER;
  *supported = nullptr;
  return NegotiateFormat(opposite, requested, supported);
}

HRESULT ApoBase::IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                         IAudioMediaType** supported) {
  if (requested == nullptr || supported == nullptr) return E_POINTER;
  *supported = nullptr;
  return NegotiateFormat(opposite, requested, supported);
}

// Each field is corrected on its own, and fields already in range stay untouched. Integer samples
// with 16 valid bits in 2 bytes, 2 channels at 44100, become float with 32 bits in 4 bytes, still
// 2 channels at 44100, and the result is true.
bool ApoBase::CoerceToDefaultFormat(UNCOMPRESSEDAUDIOFORMAT* format) {
  bool changed = false;
  if (format->guidFormatType != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
    format->guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    changed = true;
  }
  // The count is unsigned, so only 0 falls below the minimum and becomes 1; 5000 would become
  // 4096.
  if (format->dwSamplesPerFrame < kMinChannels) {
    format->dwSamplesPerFrame = kMinChannels;
    changed = true;
  } else if (format->dwSamplesPerFrame > kMaxChannels) {
    format->dwSamplesPerFrame = kMaxChannels;
    changed = true;
  }
  if (format->dwBytesPerSampleContainer != kFloatContainerBytes) {
    format->dwBytesPerSampleContainer = kFloatContainerBytes;
    changed = true;
  }
  if (format->dwValidBitsPerSample != kFloatValidBits) {
    format->dwValidBitsPerSample = kFloatValidBits;
    changed = true;
  }
  // Written so that a NaN rate counts as too low: it has no place in a stream format.
  if (!(format->fFramesPerSecond >= kMinFramesPerSecond)) {
    format->fFramesPerSecond = kMinFramesPerSecond;
    changed = true;
  } else if (format->fFramesPerSecond > kMaxFramesPerSecond) {
    format->fFramesPerSecond = kMaxFramesPerSecond;
    changed = true;
  }
  return changed;
}

HRESULT ApoBase::NegotiateFormat(IAudioMediaType* opposite, IAudioMediaType* requested,
                                 IAudioMediaType** supported) {
  UNCOMPRESSEDAUDIOFORMAT oppositeFormat{};
  if (opposite != nullptr) {
    const HRESULT hr = opposite->GetUncompressedAudioFormat(&oppositeFormat);
    if (FAILED(hr)) return hr;
    // The test runs on a copy, so oppositeFormat keeps its real values. An opposite that needs
    // correction is refused outright, which also guarantees that the values copied from it further
    // down lie within the family and need no second correction.
    UNCOMPRESSEDAUDIOFORMAT probe = oppositeFormat;
    if (CoerceToDefaultFormat(&probe)) return APOERR_FORMAT_NOT_SUPPORTED;
  }

  UNCOMPRESSEDAUDIOFORMAT candidate{};
  const HRESULT hr = requested->GetUncompressedAudioFormat(&candidate);
  if (FAILED(hr)) return hr;
  // Correction comes before matching, so the comparisons below see the values that would be
  // proposed.
  bool changed = CoerceToDefaultFormat(&candidate);

  if (opposite != nullptr) {
    if (HasFlag(APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) &&
        candidate.dwSamplesPerFrame != oppositeFormat.dwSamplesPerFrame) {
      // The channel mask moves together with the count, since a mask for 2 channels would not
      // describe 6. Masks that differ while the counts agree are left alone.
      candidate.dwSamplesPerFrame = oppositeFormat.dwSamplesPerFrame;
      candidate.dwChannelMask = oppositeFormat.dwChannelMask;
      changed = true;
    }
    if (HasFlag(APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
        (candidate.dwValidBitsPerSample != oppositeFormat.dwValidBitsPerSample ||
         candidate.dwBytesPerSampleContainer != oppositeFormat.dwBytesPerSampleContainer)) {
      candidate.dwValidBitsPerSample = oppositeFormat.dwValidBitsPerSample;
      candidate.dwBytesPerSampleContainer = oppositeFormat.dwBytesPerSampleContainer;
      changed = true;
    }
    if (HasFlag(APO_FLAG_FRAMESPERSECOND_MUST_MATCH) &&
        candidate.fFramesPerSecond != oppositeFormat.fFramesPerSecond) {
      candidate.fFramesPerSecond = oppositeFormat.fFramesPerSecond;
      changed = true;
    }
  }

  if (!changed) {
    // The caller gets the requested object itself with a reference of its own, so it releases the
    // answer the same way whether the object is old or new.
    requested->AddRef();
    *supported = requested;
    return S_OK;
  }
  const HRESULT made = MakeMediaTypeFromUncompressed(&candidate, supported);
  // S_FALSE marks a counter-proposal in supported. It counts as success for FAILED, so a caller
  // that needs the exact format must compare with S_OK.
  return FAILED(made) ? made : S_FALSE;
}

// Compares only fields whose flag is set, because CheckConnections caches only those; the others
// may still be 0.
bool ApoBase::MatchesLockedFormat(const UNCOMPRESSEDAUDIOFORMAT& format) const {
  if (HasFlag(APO_FLAG_SAMPLESPERFRAME_MUST_MATCH) && format.dwSamplesPerFrame != samplesPerFrame) return false;
  if (HasFlag(APO_FLAG_BITSPERSAMPLE_MUST_MATCH) &&
      (format.dwValidBitsPerSample != validBitsPerSample ||
       format.dwBytesPerSampleContainer != bytesPerSampleContainer)) {
    return false;
  }
  if (HasFlag(APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && format.fFramesPerSecond != framesPerSecond) return false;
  return true;
}

bool ConnectionsOverlap(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                        APO_CONNECTION_DESCRIPTOR** outputs) {
  for (UINT32 i = 0; i < inputCount; ++i) {
    // A connection without a buffer address has no range to compare and is skipped.
    if (inputs[i] == nullptr || inputs[i]->pBuffer == 0) continue;
    std::uint64_t inStart, inEnd;
    if (!BufferRange(*inputs[i], &inStart, &inEnd)) return false;
    for (UINT32 j = 0; j < outputCount; ++j) {
      if (outputs[j] == nullptr || outputs[j]->pBuffer == 0) continue;
      std::uint64_t outStart, outEnd;
      if (!BufferRange(*outputs[j], &outStart, &outEnd)) return false;
      // Ranges are half open, so adjacent buffers do not overlap: input [100, 200) against output
      // [200, 300) fails all three tests. The third test catches an input such as [100, 400),
      // whose ends both lie outside the output.
      const bool startsInside = inStart >= outStart && inStart < outEnd;
      const bool endsInside = inEnd > outStart && inEnd <= outEnd;
      const bool encloses = inStart <= outStart && inEnd >= outEnd;
      if (startsInside || endsInside || encloses) return true;
    }
  }
  return false;
}

// Runs under processLock, which LockForProcess holds. It must cache the reference format before
// MatchesLockedFormat and the hook run, and sets locked only after every check has passed.
HRESULT ApoBase::CheckConnections(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                  APO_CONNECTION_DESCRIPTOR** outputs) {
  if (locked) return APOERR_APO_LOCKED;
  if (inputCount != 0 && (inputs == nullptr || inputs[0] == nullptr)) return E_POINTER;
  if (outputCount != 0 && (outputs == nullptr || outputs[0] == nullptr)) return E_POINTER;
  if (inputCount < registrationProperties->u32MinInputConnections ||
      inputCount > registrationProperties->u32MaxInputConnections ||
      outputCount < registrationProperties->u32MinOutputConnections ||
      outputCount > registrationProperties->u32MaxOutputConnections) {
    return APOERR_NUM_CONNECTIONS_INVALID;
  }
  // Only the first descriptor of each side is checked above; the others are checked where used.
  for (UINT32 i = 1; i < inputCount; ++i) {
    if (inputs[i] == nullptr) return E_POINTER;
  }
  for (UINT32 j = 1; j < outputCount; ++j) {
    if (outputs[j] == nullptr) return E_POINTER;
  }

  // The first input sets the reference format, or the first output when there are no inputs. With
  // neither, the cached fields keep their values.
  APO_CONNECTION_DESCRIPTOR* reference = inputCount != 0 ? inputs[0] : outputCount != 0 ? outputs[0] : nullptr;
  if (reference != nullptr) {
    if (reference->pFormat == nullptr) return E_POINTER;
    UNCOMPRESSEDAUDIOFORMAT format;
    const HRESULT hr = reference->pFormat->GetUncompressedAudioFormat(&format);
    if (FAILED(hr)) return hr;
    if (HasFlag(APO_FLAG_SAMPLESPERFRAME_MUST_MATCH)) samplesPerFrame = format.dwSamplesPerFrame;
    if (HasFlag(APO_FLAG_BITSPERSAMPLE_MUST_MATCH)) {
      validBitsPerSample = format.dwValidBitsPerSample;
      bytesPerSampleContainer = format.dwBytesPerSampleContainer;
    }
    if (HasFlag(APO_FLAG_FRAMESPERSECOND_MUST_MATCH)) framesPerSecond = format.fFramesPerSecond;
  }

  // Every pair is checked both ways through the virtual table, so a derived object's own format
  // rules (and what it records from them) apply.
  for (UINT32 i = 0; i < inputCount; ++i) {
    for (UINT32 j = 0; j < outputCount; ++j) {
      // Declared inside the loop so that each pair starts with an empty holder and its answer is
      // released on every way out, including the early returns.
      MediaTypeReference outputAnswer;
      // Compared with S_OK and not tested with FAILED: a counter-proposal returns S_FALSE, but the
      // connection's format is fixed by now, so it counts as a refusal.
      if (IsOutputFormatSupported(inputs[i]->pFormat, outputs[j]->pFormat, outputAnswer.Out()) != S_OK) {
        return APOERR_FORMAT_NOT_SUPPORTED;
      }
      MediaTypeReference inputAnswer;
      if (IsInputFormatSupported(outputs[j]->pFormat, inputs[i]->pFormat, inputAnswer.Out()) != S_OK) {
        return APOERR_FORMAT_NOT_SUPPORTED;
      }
    }
  }

  for (UINT32 side = 0; side < 2; ++side) {
    const UINT32 count = side == 0 ? inputCount : outputCount;
    APO_CONNECTION_DESCRIPTOR** connections = side == 0 ? inputs : outputs;
    for (UINT32 k = 0; k < count; ++k) {
      const APO_CONNECTION_DESCRIPTOR& connection = *connections[k];
      if (connection.u32Signature != APO_CONNECTION_DESCRIPTOR_SIGNATURE) return E_INVALIDARG;
      if (connection.pFormat == nullptr) return E_POINTER;
      UNCOMPRESSEDAUDIOFORMAT format;
      const HRESULT hr = connection.pFormat->GetUncompressedAudioFormat(&format);
      if (FAILED(hr)) return hr;
      // The pair loop never compares two inputs with each other and does nothing when one side is
      // empty; this test holds every connection to the reference format.
      if (!MatchesLockedFormat(format)) return APOERR_INVALID_CONNECTION_FORMAT;
    }
  }

  if (inputCount != 0 && outputCount != 0) {
    // With equal rates on both sides the output needs room for as many frames as the input can
    // bring: 480 in against 441 out is refused.
    if (HasFlag(APO_FLAG_FRAMESPERSECOND_MUST_MATCH) && inputs[0]->u32MaxFrameCount > outputs[0]->u32MaxFrameCount) {
      return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
    }
    // An object flagged for in-place work may share one buffer between input and output, so only
    // the others are tested.
    if (!HasFlag(APO_FLAG_INPLACE) && ConnectionsOverlap(inputCount, inputs, outputCount, outputs)) {
      return APOERR_BUFFERS_OVERLAP;
    }
  }

  // Runs last, so an override sees checked connections and the cached format. Its failure becomes
  // the result of the lock, and the object stays unlocked.
  const HRESULT validated = OnConnectionsValidated(inputCount, inputs, outputCount, outputs);
  if (FAILED(validated)) return validated;
  locked = true;
  return S_OK;
}

HRESULT ApoBase::LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                APO_CONNECTION_DESCRIPTOR** outputs) {
  EnterCriticalSection(&processLock);
  // The many early returns sit in the called function, so each of them still passes through
  // LeaveCriticalSection here.
  const HRESULT hr = CheckConnections(inputCount, inputs, outputCount, outputs);
  LeaveCriticalSection(&processLock);
  return hr;
}

HRESULT ApoBase::UnlockForProcess() {
  EnterCriticalSection(&processLock);
  // The result is taken before the flag is cleared: a second unlock in a row returns
  // APOERR_ALREADY_UNLOCKED. The cached format fields are kept.
  const HRESULT hr = locked ? S_OK : APOERR_ALREADY_UNLOCKED;
  locked = false;
  LeaveCriticalSection(&processLock);
  return hr;
}

// By default adds no condition, so the base's own checks decide.
HRESULT ApoBase::OnConnectionsValidated(UINT32, APO_CONNECTION_DESCRIPTOR**, UINT32, APO_CONNECTION_DESCRIPTOR**) {
  return S_OK;
}
