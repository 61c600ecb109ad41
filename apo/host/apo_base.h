// The processing-object base: registration properties, format negotiation against the one
// stream family the effect processes (32-bit float, 1 to 4096 channels, 10 to 384000 frames per
// second), the connection checks of LockForProcess and the lock state.
//
// Threading: the format questions, GetRegistrationProperties and GetInputChannelCount take no lock
// and touch only the registration record and the caller's objects. LockForProcess and
// UnlockForProcess run their checks under processLock, so two locks cannot both succeed. The
// cached format fields are written only there and read by the real-time path, which the audio
// engine runs only while the object is locked.
#pragma once

#include "platform/audio_engine.h"

class ApoBase : public IAudioProcessingObject,
                public IAudioProcessingObjectRT,
                public IAudioProcessingObjectConfiguration {
 public:
  explicit ApoBase(const APO_REG_PROPERTIES* registrationProperties);
  ApoBase(const ApoBase&) = delete;
  ApoBase& operator=(const ApoBase&) = delete;

  // IAudioProcessingObject (the operations the base answers on its own).
  HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) override;
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                   IAudioMediaType** supported) override;
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                    IAudioMediaType** supported) override;
  HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* channelCount) override;

  // IAudioProcessingObjectConfiguration: the connection checks and the lock state.
  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                           UINT32 outputCount, APO_CONNECTION_DESCRIPTOR** outputs) override;
  HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

  virtual ~ApoBase();
  // Called at the end of a successful connection check, before the object counts as locked.
  virtual HRESULT OnConnectionsValidated(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs,
                                         UINT32 outputCount, APO_CONNECTION_DESCRIPTOR** outputs);
  // Moves `format` into the processed family; true when anything had to change.
  virtual bool CoerceToDefaultFormat(UNCOMPRESSEDAUDIOFORMAT* format);

 protected:
  // Last step of construction, run by the class factory: sets up processLock.
  HRESULT FinalConstruct();

  bool locked = false;                                  // between a successful lock and the unlock
  bool initialized = false;                             // the effect's Initialize succeeded
  const APO_REG_PROPERTIES* registrationProperties;     // the module's record, not owned
  CRITICAL_SECTION processLock;                         // held through LockForProcess/UnlockForProcess
  UINT32 samplesPerFrame = 0;                           // channel count of the locked format
  UINT32 bytesPerSampleContainer = 0;                   // container bytes per sample, locked format
  UINT32 validBitsPerSample = 0;                        // valid bits per sample, locked format
  float framesPerSecond = 0.0f;                         // frame rate of the locked format

 private:
  HRESULT NegotiateFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported);
  HRESULT CheckConnections(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                           APO_CONNECTION_DESCRIPTOR** outputs);
  bool MatchesLockedFormat(const UNCOMPRESSEDAUDIOFORMAT& format) const;
  bool HasFlag(DWORD flag) const { return (static_cast<DWORD>(registrationProperties->Flags) & flag) != 0; }

  bool processLockReady = false;  // processLock has been initialised (and must be deleted)
};

// Whether any input buffer range overlaps any output buffer range; a connection whose format
// cannot be read ends the search with "no overlap".
bool ConnectionsOverlap(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32 outputCount,
                        APO_CONNECTION_DESCRIPTOR** outputs);
