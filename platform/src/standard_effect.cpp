// The stand-in for the system's standard enhancements effect: a pass-through processing object
// that copies its input to its output times a gain, reports a configurable latency, and fails its
// calls where a test asks it to (platform/testing.h).
//
// Threading: control calls (Initialize, format questions, LockForProcess, UnlockForProcess,
// GetLatency) come from the audio engine's control threads, APOProcess from its real-time
// thread, while the stream is locked. The lock state and the locked format are atomics written
// at lock time; APOProcess takes no lock, allocates nothing and makes no system call.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "com_builtin_classes.h"
#include "com_object.h"
#include "platform/audio_engine.h"
#include "standard_effect_state.h"

namespace platform::detail {

namespace {

// Implements a one-input, one-output audio object that scales 32-bit float samples by a gain. A
// creation function hands out instances, which are negotiated, initialized and locked by control
// calls before processing does anything. Locking records the channel count and frame limit that
// the processing call then uses. Results, gain, latency and call counters live in one state shared
// by all instances, so a change there reaches objects that already exist.
constexpr WCHAR kFriendlyName[] = WIDE("Standard enhancements (stand-in)");

// Prefers the wave format header and falls back to the uncompressed description when the type has
// none. Either way just 32-bit IEEE float passes.
bool IsFloatFormat(IAudioMediaType* type) {
  if (const WAVEFORMATEX* format = type->GetAudioFormat()) {
    if (format->wBitsPerSample != 32) return false;
    if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    // The extensible layout adds 22 bytes after the basic header, and SubFormat lies within them,
    // so a smaller cbSize must be refused before the read below. The copy avoids relying on the
    // alignment of the header.
    if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || format->cbSize < 22) return false;
    GUID subFormat;
    std::memcpy(&subFormat, reinterpret_cast<const BYTE*>(format) + offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                sizeof(GUID));
    return subFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  UNCOMPRESSEDAUDIOFORMAT format;
  return SUCCEEDED(type->GetUncompressedAudioFormat(&format)) &&
         format.guidFormatType == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT && format.dwBytesPerSampleContainer == 4;
}

// Accepts a format by returning the requested object itself with one more reference, which the
// caller must release. On refusal the result stays null, so no alternative format is suggested.
HRESULT AnswerFormat(IAudioMediaType* requested, IAudioMediaType** supported) {
  if (supported == nullptr) return E_POINTER;
  *supported = nullptr;
  if (requested == nullptr) return E_POINTER;
  if (!IsFloatFormat(requested)) return APOERR_FORMAT_NOT_SUPPORTED;
  requested->AddRef();
  *supported = requested;
  return S_OK;
}

class StandardEnhancementsEffect final
    : public ComReferenceCount<IAudioProcessingObject, IAudioProcessingObjectRT, IAudioProcessingObjectConfiguration> {
 public:
  StandardEnhancementsEffect() { StandardEffect().live.fetch_add(1); }

  // ---- IUnknown ----

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Each interface is a separate base with its own pointer value, hence the explicit casts.
    // IUnknown goes through a fixed base, because COM identity needs the same pointer for every
    // such query.
    if (riid == IID_IUnknown || riid == IID_IAudioProcessingObject) {
      *object = static_cast<IAudioProcessingObject*>(this);
    } else if (riid == IID_IAudioProcessingObjectRT) {
      *object = static_cast<IAudioProcessingObjectRT*>(this);
    } else if (riid == IID_IAudioProcessingObjectConfiguration) {
      *object = static_cast<IAudioProcessingObjectConfiguration*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  // ---- IAudioProcessingObject ----

  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* time) override {
    // Counted before the argument check, so calls with a null pointer are included.
    StandardEffect().getLatency.fetch_add(1);
    if (time == nullptr) return E_POINTER;
    *time = StandardEffect().latency.load();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) override {
    if (properties == nullptr) return E_POINTER;
    *properties = nullptr;
    // The record passes to the caller, who frees it with CoTaskMemFree; it is published only once
    // it is completely filled in.
    auto* record = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(sizeof(APO_REG_PROPERTIES)));
    if (record == nullptr) return E_OUTOFMEMORY;
    std::memset(record, 0, sizeof(*record));
    record->clsid = CLSID_StandardEnhancementsEffect;
    record->Flags = APO_FLAG_DEFAULT;
    std::memcpy(record->szFriendlyName, kFriendlyName, sizeof(kFriendlyName));
    record->u32MajorVersion = 1;
    record->u32MinInputConnections = record->u32MaxInputConnections = 1;
    record->u32MinOutputConnections = record->u32MaxOutputConnections = 1;
    record->u32MaxInstances = 0xFFFFFFFFu;
    record->u32NumAPOInterfaces = 1;
    record->iidAPOInterfaceList[0] = IID_IAudioProcessingObject;
    *properties = record;
    return S_OK;
  }

  // A configured failure or bad initialization data returns before the initialized flag is
  // touched, so a later correct call can still succeed.
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 dataSize, BYTE* data) override {
    StandardEffect().initialize.fetch_add(1);
    const HRESULT configured = StandardEffect().initializeResult.load();
    if (FAILED(configured)) return configured;
    if (data == nullptr || dataSize < sizeof(APOInitBaseStruct)) return E_INVALIDARG;
    // The exchange tests and sets in one step, so of two simultaneous calls just one succeeds.
    if (initialized.exchange(true)) return APOERR_ALREADY_INITIALIZED;
    // Returns the configured code rather than S_OK, so a success code such as S_FALSE reaches the
    // caller too.
    return configured;
  }

  // The opposite side's format is ignored; matching channel counts are enforced later, in
  // LockForProcess.
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                   IAudioMediaType** supported) override {
    return AnswerFormat(requested, supported);
  }

  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                    IAudioMediaType** supported) override {
    return AnswerFormat(requested, supported);
  }

  // Gives 0 until the first successful lock, and keeps the last locked count after an unlock.
  HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* channelCount) override {
    if (channelCount == nullptr) return E_POINTER;
    *channelCount = channels.load();
    return S_OK;
  }

  // ---- IAudioProcessingObjectConfiguration ----

  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                           UINT32 outputCount, APO_CONNECTION_DESCRIPTOR** outputs) override {
    StandardEffect().lock.fetch_add(1);
    const HRESULT configured = StandardEffect().lockResult.load();
    // A configured failure leaves the object unlocked and its recorded format unchanged.
    if (FAILED(configured)) return configured;
    if (locked.load()) return APOERR_APO_LOCKED;
    if (inputCount != 1 || outputCount != 1) return APOERR_NUM_CONNECTIONS_INVALID;
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr) return E_POINTER;
    const APO_CONNECTION_DESCRIPTOR& input = *inputs[0];
    const APO_CONNECTION_DESCRIPTOR& output = *outputs[0];
    if (input.pFormat == nullptr || output.pFormat == nullptr) return APOERR_INVALID_CONNECTION_FORMAT;
    UNCOMPRESSEDAUDIOFORMAT inputFormat;
    UNCOMPRESSEDAUDIOFORMAT outputFormat;
    if (FAILED(input.pFormat->GetUncompressedAudioFormat(&inputFormat)) ||
        FAILED(output.pFormat->GetUncompressedAudioFormat(&outputFormat))) {
      return APOERR_INVALID_CONNECTION_FORMAT;
    }
    // A pass-through of 32-bit samples: both sides must carry the same frames.
    if (inputFormat.dwSamplesPerFrame == 0 || inputFormat.dwSamplesPerFrame != outputFormat.dwSamplesPerFrame ||
        inputFormat.dwBytesPerSampleContainer != 4 || outputFormat.dwBytesPerSampleContainer != 4) {
      return APOERR_INVALID_CONNECTION_FORMAT;
    }
    channels.store(inputFormat.dwSamplesPerFrame);
    // The smaller declared buffer sets the limit: 480 input frames and 441 output frames give 441.
    maxFrames.store(std::min(input.u32MaxFrameCount, output.u32MaxFrameCount));
    // Stored last with release order, pairing with the acquire load in APOProcess: a processing
    // call that sees the lock also sees the channel count and frame limit stored above.
    locked.store(true, std::memory_order_release);
    return configured;
  }

  HRESULT STDMETHODCALLTYPE UnlockForProcess() override {
    StandardEffect().unlock.fetch_add(1);
    // A configured failure keeps the object locked, so processing continues and another unlock can
    // be tried.
    const HRESULT configured = StandardEffect().unlockResult.load();
    if (FAILED(configured)) return configured;
    if (!locked.exchange(false)) return APOERR_ALREADY_UNLOCKED;
    return configured;
  }

  // ---- IAudioProcessingObjectRT ----

  void STDMETHODCALLTYPE APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                                    APO_CONNECTION_PROPERTY** outputs) override {
    StandardEffectState& state = StandardEffect();
    state.process.fetch_add(1, std::memory_order_relaxed);
    // Without a lock the call is counted but the output buffer and its properties stay untouched.
    if (!locked.load(std::memory_order_acquire)) return;
    if (inputCount < 1 || outputCount < 1 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
        outputs[0] == nullptr) {
      return;
    }
    const APO_CONNECTION_PROPERTY& input = *inputs[0];
    APO_CONNECTION_PROPERTY& output = *outputs[0];
    // Never more frames than both buffers were declared to hold at lock time.
    const UINT32 frames = std::min(input.u32ValidFrameCount, maxFrames.load(std::memory_order_relaxed));
    if (input.u32BufferFlags == BUFFER_VALID) {
      if (input.pBuffer != 0 && output.pBuffer != 0) {
        const auto* source = reinterpret_cast<const float*>(input.pBuffer);
        auto* target = reinterpret_cast<float*>(output.pBuffer);
        const double gain = state.gain.load(std::memory_order_relaxed);
        // Samples are interleaved, so 480 frames of 2 channels are 960 samples. Widening before
        // the multiplication keeps the product from wrapping at 32 bits where size_t is wider.
        const std::size_t samples =
            static_cast<std::size_t>(frames) * channels.load(std::memory_order_relaxed);
        // Sample by sample, so that one buffer used as input and output works.
        for (std::size_t i = 0; i < samples; ++i) target[i] = static_cast<float>(source[i] * gain);
      }
      output.u32ValidFrameCount = frames;
      output.u32BufferFlags = BUFFER_VALID;
    } else if (input.u32BufferFlags == BUFFER_SILENT) {
      // Silence is passed on by count and flag alone, with no samples written or read. With any
      // flag other than valid or silent, this chain leaves the output properties as they were.
      output.u32ValidFrameCount = frames;
      output.u32BufferFlags = BUFFER_SILENT;
    }
    // Comes last so that it overrides the count and flag set above, while samples already copied
    // stay in the buffer.
    if (state.scribbleOutputProperties.load(std::memory_order_relaxed)) {
      output.u32ValidFrameCount = 0xDEAD;
      output.u32BufferFlags = BUFFER_SILENT;
    }
  }

  // Input and output frames correspond one to one, since processing never changes the rate.
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 outputFrameCount) override { return outputFrameCount; }
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 inputFrameCount) override { return inputFrameCount; }

 private:
  // Private, so outside code cannot delete an object directly and must go through Release. The
  // decrement balances the constructor's increment of the live count.
  ~StandardEnhancementsEffect() { StandardEffect().live.fetch_sub(1); }

  std::atomic<bool> initialized{false};  // Initialize has succeeded
  std::atomic<bool> locked{false};    // between LockForProcess and UnlockForProcess
  std::atomic<UINT32> channels{0};    // samples per frame of the locked format
  std::atomic<UINT32> maxFrames{0};   // frames both locked buffers hold
};

}  // namespace

// Refuses an unregistered class before it looks at aggregation, and leaves the result null in both
// cases.
HRESULT CreateStandardEffect(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!StandardEffect().registered.load()) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* effect = new StandardEnhancementsEffect();
  StandardEffect().created.fetch_add(1);
  const HRESULT hr = effect->QueryInterface(riid, object);
  // Drops the creation reference. After a successful query the caller's reference keeps the object
  // alive; after a failed one nothing else holds it, though it still counts as created.
  effect->Release();
  return hr;
}

}  // namespace platform::detail
