// CTARVOKQXAPOGFX: the module's one COM class, the global effect the audio engine loads for a
// render endpoint. It wraps the system's standard enhancements effect, or the driver's own class
// that tarvok's install replaced in the endpoint's post-mix slot (created and owned here, run
// first on every buffer, dropped for good when it fails to lock or unlock), and hands that
// effect's result to its own ProcessingEngine.
//
// Threading:
// - Control operations (Initialize, format questions, LockForProcess, UnlockForProcess,
//   GetLatency, the final Release) come from the audio engine's control threads, one at a time
//   for the operations that change state; the lock checks run under processLock.
// - APOProcess, CalcInputFrames and CalcOutputFrames run on the real-time thread, only while the
//   object is locked. APOProcess takes no lock and allocates nothing; it reads wrappedRt,
//   samplesPerFrame and engine, which change only while no buffer is processed.
// - The endpoint notification callbacks come from the device service's threads and touch nothing.
//   What is registered with the device enumerator is a separate sink object (see
//   endpoint_notification_sink.h), so that the enumerator's reference does not keep the effect
//   alive.
// - The engine is handed the preset when it is made (read by Initialize just before, fixed for
//   the object's life) and every rate a format question accepts; it never calls back here.
//   LockForProcess hands the engine the locked format, which every build uses until
//   UnlockForProcess: a format question asked meanwhile only changes the rate reported once
//   the stream is unlocked.
// - Reference counts change by interlocked operations; the object deletes itself at 0.
#pragma once

#include <atomic>

#include "apo/host/apo_base.h"
#include "apo/host/com_object_root.h"
#include "platform/audio_engine.h"
#include "platform/mmdevice.h"

class EndpointNotificationSink;
class Preset;
class ProcessingEngine;

class CTARVOKQXAPOGFX : public ApoBase,
                        public IMMNotificationClient,
                        public IAudioSystemEffects,
                        public ComObjectRoot {
 public:
  // The class factory's creation function: a new object (aggregated when `outer` is given, then
  // only IUnknown may be asked for), asked for `riid`. Destroyed again when that fails.
  static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object);

  // IUnknown, shared by every interface; goes to the outer object when aggregated.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IAudioProcessingObject.
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* time) override;
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 dataSize, BYTE* data) override;
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                    IAudioMediaType** supported) override;

  // IAudioProcessingObjectRT: real-time entry points.
  void STDMETHODCALLTYPE APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                                    APO_CONNECTION_PROPERTY** outputs) override;
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 outputFrameCount) override;
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 inputFrameCount) override;

  // IAudioProcessingObjectConfiguration.
  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                           UINT32 outputCount, APO_CONNECTION_DESCRIPTOR** outputs) override;
  HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

  // IMMNotificationClient: accepted and ignored (endpoint_notifications.cpp).
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

  ~CTARVOKQXAPOGFX() override;

 private:
  // The non-delegating identity of an aggregated object: what the outer object holds.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CTARVOKQXAPOGFX* effect) : owner(effect) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

   private:
    CTARVOKQXAPOGFX* owner;  // the object this identity belongs to
  };

  explicit CTARVOKQXAPOGFX(IUnknown* outer);
  HRESULT InternalQueryInterface(REFIID riid, void** object);
  ULONG ReleaseOwnReference();
  HRESULT InitializeEffect(UINT32 dataSize, BYTE* data);
  void CreateWrappedEffect(REFCLSID clsid, UINT32 dataSize, BYTE* data);
  void ReleaseWrappedEffect();

  IPropertyStore* effectProperties = nullptr;            // endpoint effect property store, one reference
  IMMDeviceEnumerator* deviceEnumerator = nullptr;       // created by Initialize, one reference
  IAudioProcessingObject* wrappedApo = nullptr;          // wrapped effect, one reference
  IAudioProcessingObjectRT* wrappedRt = nullptr;         // its real-time interface, one reference
  IAudioProcessingObjectConfiguration* wrappedConfig = nullptr;  // its lock interface, one reference
  ProcessingEngine* engine = nullptr;                    // owned, in real-time memory
  std::atomic<UINT32> outputSampleRate{0};               // rate of the last output format handed out
  Preset* preset = nullptr;                              // owned; read at Initialize, used by the engine
  InnerUnknown innerUnknown{this};                       // identity handed to an outer object
  EndpointNotificationSink* notificationSink = nullptr;  // registered with deviceEnumerator, one reference
};
