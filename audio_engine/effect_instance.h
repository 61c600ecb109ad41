// One effect object as the audio engine creates it and the endpoint property stores it is
// initialised with.
//
// Threading: an object of these classes belongs to one thread at a time.
#pragma once

#include <string>

#include "audio_engine/com_ptr.h"
#include "platform/audio_engine.h"
#include "platform/com.h"

namespace tarvok {

class EffectModule;

// The effect's three processing-object interfaces.
struct EffectInterfaces {
  ComPtr<IAudioProcessingObject> apo;                 // its main interface
  ComPtr<IAudioProcessingObjectRT> rt;                // its APOProcess
  ComPtr<IAudioProcessingObjectConfiguration> config;  // its LockForProcess / UnlockForProcess

  // CoCreateInstance of the effect's class (or, given `module`, its class factory's
  // CreateInstance from that module's DllGetClassObject, whatever file is registered), then
  // QueryInterface for the other two. Returns the first failure (the interfaces after it stay
  // null) and names the failing call in `failedCall` when given.
  HRESULT Create(std::string* failedCall = nullptr, const EffectModule* module = nullptr);
};

// An endpoint's two property stores (its own and the effect property store), read-only, and the Initialize block over
// them.
class EndpointStores {
 public:
  // Opens both stores of the render endpoint `endpointGuid` (braced). Returns the first failure
  // and names the failing store in `failedStore` when given.
  HRESULT Open(const WideString& endpointGuid, std::string* failedStore = nullptr);

  APOInitSystemEffects InitBlock() const;
  // IAudioProcessingObject::Initialize with InitBlock().
  HRESULT InitializeEffect(IAudioProcessingObject* effect) const;

 private:
  ComPtr<IPropertyStore> endpointProperties;  // the endpoint's own property store
  ComPtr<IPropertyStore> effectProperties;    // the endpoint's effect property store
};

}  // namespace tarvok
