#include "apo/host/tarvokqx_apo_gfx.h"

#include <cstring>
#include <new>

#include "apo/engine/control/processing_engine.h"
#include "apo/host/endpoint_notification_sink.h"
#include "apo/host/exception_guard.h"
#include "apo/host/module_lock.h"
#include "apo/host/registration_properties.h"
#include "apo/settings/endpoint_device_id.h"
#include "apo/settings/preset.h"
#include "apo/settings/preset_store.h"
#include "apo/settings/wrapped_effect_class.h"

namespace {
constexpr LONGLONG kHnsPerSecond = 10000000;  // HNSTIME units (100 ns) per second
}  // namespace

// The module lock is taken in the body, after the preset allocation. If that allocation throws, no
// destructor runs and no lock is left behind.
CTARVOKQXAPOGFX::CTARVOKQXAPOGFX(IUnknown* outer)
    : ApoBase(&effectRegistrationProperties), ComObjectRoot(outer), preset(new Preset()) {
  LockModule();
}

CTARVOKQXAPOGFX::~CTARVOKQXAPOGFX() {
  UnlockModule();
  // Unregistering comes before either pointer is released, because the enumerator must still exist
  // for the call and must not keep a sink that is about to go.
  if (deviceEnumerator != nullptr && notificationSink != nullptr) {
    deviceEnumerator->UnregisterEndpointNotificationCallback(notificationSink);
  }
  ReleaseWrappedEffect();
  if (engine != nullptr) {
    // The engine was built with placement new in AERT memory, so it needs an explicit destructor
    // call and AERT_Free instead of delete. It goes before the preset, which it reaches through
    // GetPreset.
    engine->~ProcessingEngine();
    AERT_Free(engine);
    engine = nullptr;
  }
  delete preset;
  preset = nullptr;
  if (deviceEnumerator != nullptr) deviceEnumerator->Release();
  if (notificationSink != nullptr) notificationSink->Release();
  if (effectProperties != nullptr) effectProperties->Release();
}

HRESULT CTARVOKQXAPOGFX::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // COM lets an outer object ask only for IUnknown at creation, since it needs the non-delegating
  // identity to control the inner object's life.
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return GuardedCall([&]() -> HRESULT {
    CTARVOKQXAPOGFX* effect = new (std::nothrow) CTARVOKQXAPOGFX(outer);
    if (effect == nullptr) return E_OUTOFMEMORY;
    // Held at one reference while the last construction step runs, so that nothing it does can
    // destroy the object; then back to none until the caller's interface is handed out.
    effect->InternalAddRef();
    HRESULT hr = effect->FinalConstruct();
    effect->InternalRelease();
    // Asking through innerUnknown counts the caller's reference on this object even when it is
    // aggregated, so success leaves the count at one. On failure the count is still zero and no
    // Release would destroy the object, hence the direct delete.
    if (SUCCEEDED(hr)) hr = effect->innerUnknown.QueryInterface(riid, object);
    if (FAILED(hr)) delete effect;
    return hr;
  });
}

// ---- Identity ------------------------------------------------------------------------------

HRESULT CTARVOKQXAPOGFX::InternalQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  IUnknown* found = nullptr;
  // Several bases derive from IUnknown, so the cast must name one of them. Using the same base for
  // each IUnknown request keeps the pointer constant, which COM clients compare to test identity.
  if (riid == IID_IAudioSystemEffects || riid == IID_IUnknown) {
    found = static_cast<IAudioSystemEffects*>(this);
  } else if (riid == IID_IMMNotificationClient) {
    found = static_cast<IMMNotificationClient*>(this);
  } else if (riid == IID_IAudioProcessingObjectRT) {
    found = static_cast<IAudioProcessingObjectRT*>(this);
  } else if (riid == IID_IAudioProcessingObject) {
    found = static_cast<IAudioProcessingObject*>(this);
  } else if (riid == IID_IAudioProcessingObjectConfiguration) {
    found = static_cast<IAudioProcessingObjectConfiguration*>(this);
  }
  *object = found;
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();  // through the interface, so an aggregated object counts on its outer object
  return S_OK;
}

// The count is held in a local because no member may be touched after the delete.
ULONG CTARVOKQXAPOGFX::ReleaseOwnReference() {
  const LONG count = InternalRelease();
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT CTARVOKQXAPOGFX::QueryInterface(REFIID riid, void** object) {
  if (outerUnknown != nullptr) return outerUnknown->QueryInterface(riid, object);
  return InternalQueryInterface(riid, object);
}

ULONG CTARVOKQXAPOGFX::AddRef() {
  if (outerUnknown != nullptr) return outerUnknown->AddRef();
  return static_cast<ULONG>(InternalAddRef());
}

ULONG CTARVOKQXAPOGFX::Release() {
  if (outerUnknown != nullptr) return outerUnknown->Release();
  return ReleaseOwnReference();
}

HRESULT CTARVOKQXAPOGFX::InnerUnknown::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Only an aggregated object hands out this inner identity. Returning a delegating interface here
  // would send the outer object's own calls straight back to it. Without an outer object the
  // normal IUnknown is returned, so a client sees a single identity.
  if (owner->outerUnknown != nullptr && riid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  return owner->InternalQueryInterface(riid, object);
}

ULONG CTARVOKQXAPOGFX::InnerUnknown::AddRef() { return static_cast<ULONG>(owner->InternalAddRef()); }

ULONG CTARVOKQXAPOGFX::InnerUnknown::Release() { return owner->ReleaseOwnReference(); }

// ---- Initialisation ------------------------------------------------------------------------

HRESULT CTARVOKQXAPOGFX::Initialize(UINT32 dataSize, BYTE* data) {
  if (data == nullptr) return E_INVALIDARG;
  if (dataSize == 0) return E_POINTER;
  if (dataSize != sizeof(APOInitSystemEffects)) return E_INVALIDARG;
  // Once an engine exists the object is set up for good: a second engine and a second
  // notification registration would be leaked.
  if (initialized || engine != nullptr) return APOERR_ALREADY_INITIALIZED;
  return GuardedCall([&] { return InitializeEffect(dataSize, data); });
}

HRESULT CTARVOKQXAPOGFX::InitializeEffect(UINT32 dataSize, BYTE* data) {
  APOInitSystemEffects init;
  std::memcpy(&init, data, sizeof(init));

  ReleaseWrappedEffect();
  CreateWrappedEffect(WrappedEffectClass(init.pAPOEndpointProperties), dataSize, data);

  if (init.pAPOSystemEffectsProperties != nullptr) init.pAPOSystemEffectsProperties->AddRef();
  if (effectProperties != nullptr) effectProperties->Release();
  effectProperties = init.pAPOSystemEffectsProperties;

  ReadEffectPreset(*preset, effectProperties);

  void* memory = nullptr;
  HRESULT hr = AERT_Allocate(static_cast<UINT32>(sizeof(ProcessingEngine)), &memory);
  if (FAILED(hr)) return hr;
  if (memory == nullptr) return E_OUTOFMEMORY;
  try {
    engine = new (memory) ProcessingEngine(preset);
  } catch (...) {
    AERT_Free(memory);
    throw;
  }
  // A format question may have been answered before Initialize.
  engine->OnOutputRateReported(outputSampleRate.load(std::memory_order_acquire));

  hr = engine->Setup(ResolveEndpointDeviceId(init.pAPOEndpointProperties));
  if (FAILED(hr)) return hr;

  hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                        reinterpret_cast<void**>(&deviceEnumerator));
  if (FAILED(hr)) {
    deviceEnumerator = nullptr;
    return hr;
  }
  notificationSink = new EndpointNotificationSink();
  hr = deviceEnumerator->RegisterEndpointNotificationCallback(notificationSink);
  if (SUCCEEDED(hr)) initialized = true;
  return hr;
}

// The wrapped effect is optional: any failing step leaves the object without it.
void CTARVOKQXAPOGFX::CreateWrappedEffect(REFCLSID clsid, UINT32 dataSize, BYTE* data) {
  IAudioProcessingObject* apo = nullptr;
  IAudioProcessingObjectRT* rt = nullptr;
  IAudioProcessingObjectConfiguration* config = nullptr;
  bool ok = SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo))) &&
            apo != nullptr;
  ok = ok && SUCCEEDED(apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt))) &&
       rt != nullptr;
  ok = ok &&
       SUCCEEDED(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config))) &&
       config != nullptr;
  ok = ok && SUCCEEDED(apo->Initialize(dataSize, data));
  if (ok) {
    wrappedApo = apo;
    wrappedRt = rt;
    wrappedConfig = config;
    return;
  }
  if (config != nullptr) config->Release();
  if (rt != nullptr) rt->Release();
  if (apo != nullptr) apo->Release();
}

void CTARVOKQXAPOGFX::ReleaseWrappedEffect() {
  if (wrappedConfig != nullptr) wrappedConfig->Release();
  if (wrappedRt != nullptr) wrappedRt->Release();
  if (wrappedApo != nullptr) wrappedApo->Release();
  wrappedConfig = nullptr;
  wrappedRt = nullptr;
  wrappedApo = nullptr;
}

// ---- Control operations --------------------------------------------------------------------

HRESULT CTARVOKQXAPOGFX::Reset() { return S_OK; }

HRESULT CTARVOKQXAPOGFX::GetLatency(HNSTIME* time) {
  if (time == nullptr) return E_POINTER;
  if (!locked) return APOERR_ALREADY_UNLOCKED;
  *time = 0;
  if (wrappedApo != nullptr) wrappedApo->GetLatency(time);  // its result does not matter
  const LONGLONG rate = static_cast<LONGLONG>(framesPerSecond);
  // The two stages run in series, so their delays add up. Multiplying before dividing keeps the
  // precision: 480 frames at 48000 per second give 480 * 10000000 / 48000 = 100000 units, or 10
  // ms. A rate of 0 would divide by zero and is skipped.
  if (engine != nullptr && rate > 0) *time += engine->GetLatencyFrames() * kHnsPerSecond / rate;
  return S_OK;
}

HRESULT CTARVOKQXAPOGFX::IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                 IAudioMediaType** supported) {
  const HRESULT hr = ApoBase::IsOutputFormatSupported(opposite, requested, supported);
  if (SUCCEEDED(hr) && *supported != nullptr) {
    const WAVEFORMATEX* format = (*supported)->GetAudioFormat();
    if (format != nullptr) {
      outputSampleRate.store(format->nSamplesPerSec, std::memory_order_release);
      if (engine != nullptr) engine->OnOutputRateReported(format->nSamplesPerSec);
    }
  }
  return hr;
}

HRESULT CTARVOKQXAPOGFX::LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                                        APO_CONNECTION_DESCRIPTOR** outputs) {
  const HRESULT hr = ApoBase::LockForProcess(inputCount, inputs, outputCount, outputs);
  if (FAILED(hr)) return hr;
  // A refusal by the wrapped effect does not fail the lock; the stream goes on with the engine
  // alone.
  if (wrappedConfig != nullptr && FAILED(wrappedConfig->LockForProcess(inputCount, inputs, outputCount, outputs))) {
    ReleaseWrappedEffect();
  }
  if (engine != nullptr) {
    // The lock's own checks ran every connection through IsOutputFormatSupported, so the
    // recorded rate is now the output connection's; the engine keeps it until the unlock.
    StreamFormat format;
    format.sampleRate = outputSampleRate.load(std::memory_order_acquire);
    format.channelCount = samplesPerFrame;
    // The limit comes from the first input connection, or from the first output when there is no
    // input.
    format.maxFrameCount = inputCount != 0 ? inputs[0]->u32MaxFrameCount : outputs[0]->u32MaxFrameCount;
    const HRESULT told = GuardedCall([&] { return engine->OnStreamLocked(format); });
    if (FAILED(told)) {
      // Undone as a whole: a wrapped effect left locked would refuse the next lock and be
      // dropped for good.
      UnlockForProcess();
      // The caller gets the engine's error; the result of the unlock is dropped.
      return told;
    }
  }
  return hr;
}

// The wrapped effect is unlocked first and dropped if it refuses. The engine is told last,
// whatever the base class returned.
HRESULT CTARVOKQXAPOGFX::UnlockForProcess() {
  if (wrappedConfig != nullptr && FAILED(wrappedConfig->UnlockForProcess())) ReleaseWrappedEffect();
  const HRESULT hr = ApoBase::UnlockForProcess();
  if (engine != nullptr) engine->OnStreamUnlocked();
  return hr;
}

// ---- Real-time entry points ----------------------------------------------------------------

RT_CODE_SECTION
void CTARVOKQXAPOGFX::APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                                 APO_CONNECTION_PROPERTY** outputs) {
  // Only the first connection on each side is used, and an incomplete call leaves the output
  // untouched.
  if (inputCount == 0 || outputCount == 0 || inputs == nullptr || outputs == nullptr || inputs[0] == nullptr ||
      outputs[0] == nullptr) {
    return;
  }
  APO_CONNECTION_PROPERTY& in = *inputs[0];
  APO_CONNECTION_PROPERTY& out = *outputs[0];
  // Read as the 32-bit number the audio engine wrote: it may hold a value the enumeration lacks.
  UINT32 flags;
  static_assert(sizeof(flags) == sizeof(in.u32BufferFlags));
  std::memcpy(&flags, &in.u32BufferFlags, sizeof(flags));
  switch (flags) {
    case BUFFER_VALID: {
      float* inBuffer = reinterpret_cast<float*>(in.pBuffer);
      float* outBuffer = reinterpret_cast<float*>(out.pBuffer);
      // Samples are interleaved 32-bit floats: 480 frames of 2 channels take 480 * 2 * 4 = 3840
      // bytes.
      const size_t bytes = size_t{in.u32ValidFrameCount} * samplesPerFrame * sizeof(float);
      if (wrappedRt != nullptr) {
        wrappedRt->APOProcess(inputCount, inputs, outputCount, outputs);
        // The engine reads the wrapped effect's result from the input buffer.
        if (outBuffer != inBuffer) std::memmove(inBuffer, outBuffer, bytes);
      }
      if (engine != nullptr) {
        engine->Process(outBuffer, inBuffer, samplesPerFrame, in.u32ValidFrameCount);
      } else if (outBuffer != inBuffer) {
        // Without an engine (the object was never initialised) the audio passes unchanged.
        std::memmove(outBuffer, inBuffer, bytes);
      }
      out.u32ValidFrameCount = in.u32ValidFrameCount;
      out.u32BufferFlags = in.u32BufferFlags;
      break;
    }
    // A silent buffer skips both stages. Its samples are neither read nor cleared; the copied flag
    // tells the next consumer to treat them as silence.
    case BUFFER_SILENT:
      out.u32ValidFrameCount = in.u32ValidFrameCount;
      out.u32BufferFlags = in.u32BufferFlags;
      break;
    // For other flag values the output's frame count and flags keep what they held before the
    // call.
    default:
      break;
  }
}

// The effect does not change the rate, so each output frame needs exactly one input frame.
RT_CODE_SECTION
UINT32 CTARVOKQXAPOGFX::CalcInputFrames(UINT32 outputFrameCount) { return outputFrameCount; }

RT_CODE_SECTION
UINT32 CTARVOKQXAPOGFX::CalcOutputFrames(UINT32 inputFrameCount) { return inputFrameCount; }
