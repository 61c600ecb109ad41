#include "module_harness.h"

#include "platform/registry.h"
#include "platform/testing.h"

namespace pt = platform::testing;

std::u16string ModulePath() { return platform::Utf8ToUtf16(TARVOK_MODULE_PATH); }

const ModuleExports& Module() {
  static const ModuleExports exports = [] {
    ModuleExports loaded;
    loaded.module = LoadLibraryW(ModulePath().c_str());
    if (loaded.module == nullptr) return loaded;
    loaded.getClassObject = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
        GetProcAddress(loaded.module, "DllGetClassObject"));
    loaded.canUnloadNow = reinterpret_cast<HRESULT (*)()>(GetProcAddress(loaded.module, "DllCanUnloadNow"));
    loaded.registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(loaded.module, "DllRegisterServer"));
    loaded.unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(loaded.module, "DllUnregisterServer"));
    return loaded;
  }();
  return exports;
}

void ModuleTest::SetUp() {
  const ModuleExports& module = Module();
  ASSERT_NE(module.module, nullptr) << TARVOK_MODULE_PATH;
  ASSERT_NE(module.getClassObject, nullptr);
  ASSERT_NE(module.canUnloadNow, nullptr);
  ASSERT_NE(module.registerServer, nullptr);
  ASSERT_NE(module.unregisterServer, nullptr);
  platform::registry::Reset();
  pt::ResetStandardEffect();
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kEndpointGuid));
  ASSERT_EQ(module.registerServer(), S_OK);
}

void ModuleTest::TearDown() {
  pt::FailRealtimeAllocation(0);
  pt::ResetStandardEffect();
  EXPECT_EQ(Module().canUnloadNow(), S_OK) << "an effect, factory reference or server lock outlived the test";
}

namespace {
std::u16string EndpointKey(const char16_t* subkey) {
  return std::u16string(platform::devices::kRenderEndpointsPath) + u"\\" + kEndpointGuid + u"\\" + subkey;
}
}  // namespace

EndpointStores::EndpointStores() {
  EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKey(u"Properties"), STGM_READ,
                                                  &endpointProperties),
            S_OK);
  EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKey(u"FxProperties"), STGM_READ,
                                                  &effectProperties),
            S_OK);
}

EndpointStores::~EndpointStores() {
  if (endpointProperties != nullptr) endpointProperties->Release();
  if (effectProperties != nullptr) effectProperties->Release();
}

APOInitSystemEffects EndpointStores::InitBlock() const {
  APOInitSystemEffects init{};
  init.APOInit.cbSize = sizeof(init);
  init.APOInit.clsid = kEffectClsid;
  init.pAPOEndpointProperties = endpointProperties;
  init.pAPOSystemEffectsProperties = effectProperties;
  return init;
}

Effect::Effect() {
  if (FAILED(CoCreateInstance(kEffectClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                              reinterpret_cast<void**>(&apo))) ||
      apo == nullptr) {
    apo = nullptr;
    return;
  }
  apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt));
  apo->QueryInterface(IID_IAudioProcessingObjectConfiguration, reinterpret_cast<void**>(&config));
}

Effect::~Effect() {
  if (config != nullptr) config->Release();
  if (rt != nullptr) rt->Release();
  if (apo != nullptr) apo->Release();
}

HRESULT Effect::Initialize(const EndpointStores& stores) {
  APOInitSystemEffects init = stores.InitBlock();
  return apo->Initialize(sizeof(init), reinterpret_cast<BYTE*>(&init));
}

Stream::Stream(WORD channelCount, DWORD framesPerSecond, UINT32 maxFrames, bool inPlace)
    : channels(channelCount),
      inputFormat(FloatFormat(channelCount, framesPerSecond)),
      outputFormat(FloatFormat(channelCount, framesPerSecond)),
      inputBuffer(size_t{maxFrames} * channelCount),
      outputBuffer(inPlace ? 0 : size_t{maxFrames} * channelCount),
      inputSamples(&inputBuffer),
      outputSamples(inPlace ? &inputBuffer : &outputBuffer) {
  inputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(inputSamples->data()), maxFrames,
                     inputFormat.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
  outputDescriptor = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(outputSamples->data()),
                      maxFrames, outputFormat.get(), APO_CONNECTION_DESCRIPTOR_SIGNATURE};
}

HRESULT Stream::Lock(IAudioProcessingObjectConfiguration* config) {
  return config->LockForProcess(1, inputDescriptors, 1, outputDescriptors);
}

void Stream::Process(IAudioProcessingObjectRT* rt, UINT32 frames, APO_BUFFER_FLAGS flags) {
  inputProperty = {reinterpret_cast<UINT_PTR>(inputSamples->data()), frames, flags, APO_CONNECTION_PROPERTY_SIGNATURE};
  outputProperty.pBuffer = reinterpret_cast<UINT_PTR>(outputSamples->data());
  outputProperty.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
  APO_CONNECTION_PROPERTY* inputs[1] = {&inputProperty};
  APO_CONNECTION_PROPERTY* outputs[1] = {&outputProperty};
  rt->APOProcess(1, inputs, 1, outputs);
}
