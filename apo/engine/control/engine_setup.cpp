// Bringing the engine to life and taking it apart: the constructor, Setup and the destructor.
// Teardown stops the watcher threads before anything they touch is released.
#include "apo/engine/builder/transform_wisdom.h"
#include "apo/engine/control/processing_engine.h"
#include "platform/runtime.h"

ProcessingEngine::ProcessingEngine(const Preset* preset) : builder(new SlotBuilder(config, chain)) {
  try {
    controller = new EngineController(preset, config, *builder);
  } catch (...) {
    delete builder;
    throw;
  }
  unsigned int word = 0;
  _controlfp_s(&word, 0, 0);
  savedFpControl = word;
  _controlfp_s(&word, _DN_FLUSH, _MCW_DN);
}

HRESULT ProcessingEngine::Setup(const WideString& deviceId) {
  HRESULT hr = builder->Create();
  if (FAILED(hr)) return hr;
  // The convolvers below plan their transforms from the stored wisdom where there is one.
  ImportConvolverWisdom();
  hr = chain.CreateSlots();
  if (FAILED(hr)) return hr;
  controller->StartWatching(deviceId);
  controller->ApplySettings();
  chain.SettleFades();
  return S_OK;
}

ProcessingEngine::~ProcessingEngine() {
  // No notification may arrive while the rest is released.
  controller->StopWatching();

  unsigned int word = 0;
  _controlfp_s(&word, savedFpControl & _MCW_DN, _MCW_DN);

  delete controller;
  controller = nullptr;
  delete builder;
  builder = nullptr;
  // The chain's slots go back to real-time memory with the chain.
}
