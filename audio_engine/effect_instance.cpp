#include "audio_engine/effect_instance.h"

#include "apo/settings/registry_layout.h"
#include "audio_engine/effect_module.h"

namespace tarvok {
namespace {

// Returns the result unchanged so that a call can be wrapped in place; on success failedCall keeps
// its old content.
HRESULT Named(HRESULT result, const char* call, std::string* failedCall) {
  if (FAILED(result) && failedCall != nullptr) *failedCall = call;
  return result;
}

}  // namespace

HRESULT EffectInterfaces::Create(std::string* failedCall, const EffectModule* module) {
  HRESULT result = S_OK;
  if (module != nullptr) {
    ComPtr<IClassFactory> factory;
    result = Named(module->GetClassObject(IID_IClassFactory, factory.ReceiveVoid()), "DllGetClassObject", failedCall);
    if (FAILED(result)) return result;
    result = Named(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, apo.ReceiveVoid()),
                   "creation (IClassFactory::CreateInstance)", failedCall);
  } else {
    result = Named(CoCreateInstance(kEffectClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                                    apo.ReceiveVoid()),
                   "creation (CoCreateInstance)", failedCall);
  }
  if (FAILED(result)) return result;
  result = Named(apo->QueryInterface(IID_IAudioProcessingObjectRT, rt.ReceiveVoid()),
                 "QueryInterface for IAudioProcessingObjectRT", failedCall);
  if (FAILED(result)) return result;
  return Named(apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, config.ReceiveVoid()),
               "QueryInterface for IAudioProcessingObjectConfiguration", failedCall);
}

HRESULT EndpointStores::Open(const WideString& endpointGuid, std::string* failedStore) {
  const HRESULT result =
      Named(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointPropertiesKeyPath(endpointGuid),
                                                  STGM_READ, endpointProperties.Receive()),
            "endpoint property store", failedStore);
  if (FAILED(result)) return result;
  return Named(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(endpointGuid),
                                                     STGM_READ, effectProperties.Receive()),
               "effect property store", failedStore);
}

APOInitSystemEffects EndpointStores::InitBlock() const {
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = kEffectClsid;
  // Get lends the pointers without adding a reference, so the block is usable only while this
  // object lives and its stores are not reopened. Before Open both are null.
  init.pAPOEndpointProperties = endpointProperties.Get();
  init.pAPOSystemEffectsProperties = effectProperties.Get();
  return init;
}

HRESULT EndpointStores::InitializeEffect(IAudioProcessingObject* effect) const {
  APOInitSystemEffects init = InitBlock();
  // The block is a local, passed as raw bytes with its size, and is gone once this returns.
  return effect->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
}

}  // namespace tarvok
