// A processing object of our own that stands in for a driver's effect in the tests: it passes
// every sample through times a recognisable gain (0.5), so that a render shows whether it ran and
// before what. It registers itself (regsvr32) as an in-process server of its own class.
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/audio_engine.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

// {5D1A7C3E-8B24-4F60-9E17-3C2B8A6D4F01}
constexpr CLSID kDriverEffectClsid = {0x5D1A7C3E, 0x8B24, 0x4F60, {0x9E, 0x17, 0x3C, 0x2B, 0x8A, 0x6D, 0x4F, 0x01}};
constexpr float kGain = 0.5f;
const char moduleAnchor = 0;  // its address identifies this module
// Sum of the live DriverEffect objects and the outstanding LockServer(TRUE) calls; DllCanUnloadNow
// answers S_OK only at zero. The static factory does not count itself here.
std::atomic<LONG> moduleLocks{0};

// One object behind three interfaces with a single reference count. LockForProcess stores the
// channel count that APOProcess needs to turn frames into samples, so a successful lock has to
// come before processing.
class DriverEffect final : public IAudioProcessingObject,
                           public IAudioProcessingObjectRT,
                           public IAudioProcessingObjectConfiguration {
 public:
  DriverEffect() { ++moduleLocks; }
  ~DriverEffect() { --moduleLocks; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered through IAudioProcessingObject: each of the three bases carries its own
    // IUnknown, so a direct cast would be ambiguous, and COM identity wants the same pointer every
    // time.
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
    // Reached only when an interface was handed out; a refused riid leaves the count as it was.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, because the member is gone once the object has deleted
    // itself.
    const LONG left = --references;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* time) override {
    if (time == nullptr) return E_POINTER;
    *time = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) override {
    if (properties != nullptr) *properties = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 dataSize, BYTE* data) override {
    // Only the presence and minimum size of the data are checked; its contents are not read.
    return data == nullptr || dataSize < sizeof(APOInitBaseStruct) ? E_INVALIDARG : S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                   IAudioMediaType** supported) override {
    return Same(requested, supported);
  }
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType*, IAudioMediaType* requested,
                                                    IAudioMediaType** supported) override {
    return Same(requested, supported);
  }
  // Gives 0 until a LockForProcess has succeeded.
  HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* count) override {
    if (count == nullptr) return E_POINTER;
    *count = channels;
    return S_OK;
  }

  void STDMETHODCALLTYPE APOProcess(UINT32 inputCount, APO_CONNECTION_PROPERTY** inputs, UINT32 outputCount,
                                    APO_CONNECTION_PROPERTY** outputs) override {
    if (inputCount < 1 || outputCount < 1) return;
    const APO_CONNECTION_PROPERTY& in = *inputs[0];
    APO_CONNECTION_PROPERTY& out = *outputs[0];
    const auto* source = reinterpret_cast<const float*>(in.pBuffer);
    auto* target = reinterpret_cast<float*>(out.pBuffer);
    // Samples are interleaved, so 480 stereo frames make 960 floats. Before a successful lock
    // channels is 0: no sample is written, yet the frame count and flags below are still passed
    // on.
    const size_t samples = static_cast<size_t>(in.u32ValidFrameCount) * channels;
    // Each sample is read before the same index is written, so input and output may be one buffer.
    // A sample of 0.8 comes out as 0.4.
    for (size_t i = 0; i < samples; ++i) target[i] = source[i] * kGain;
    out.u32ValidFrameCount = in.u32ValidFrameCount;
    // The input's flags go through unchanged, and the samples are scaled whatever the flags say.
    out.u32BufferFlags = in.u32BufferFlags;
  }
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 frames) override { return frames; }
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 frames) override { return frames; }

  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 inputCount, APO_CONNECTION_DESCRIPTOR** inputs, UINT32,
                                           APO_CONNECTION_DESCRIPTOR**) override {
    UNCOMPRESSEDAUDIOFORMAT format;
    // The tests run left to right, each guarding the dereference in the next. Only the first
    // input's format is read; the outputs are ignored.
    if (inputCount < 1 || inputs == nullptr || inputs[0] == nullptr || inputs[0]->pFormat == nullptr ||
        FAILED(inputs[0]->pFormat->GetUncompressedAudioFormat(&format))) {
      return APOERR_INVALID_CONNECTION_FORMAT;
    }
    channels = format.dwSamplesPerFrame;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnlockForProcess() override { return S_OK; }

 private:
  // Accepts whatever format is requested by handing the same object back; the opposite side's
  // format plays no part.
  static HRESULT Same(IAudioMediaType* requested, IAudioMediaType** supported) {
    if (supported == nullptr || requested == nullptr) return E_POINTER;
    // The caller receives a reference of its own, to be released separately from the one it passed
    // in.
    requested->AddRef();
    *supported = requested;
    return S_OK;
  }

  // Starts at 1, the creator's own reference, which CreateInstance gives up before it returns.
  std::atomic<LONG> references{1};
  UINT32 channels = 0;  // of the locked format
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IClassFactory*>(this);
    // No AddRef is needed, since the factory's count is fixed at 1.
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }  // one static factory for the module's life
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* effect = new DriverEffect();
    // On success the count goes 1, 2, then 1 after the Release below, leaving the caller the sole
    // owner. For an unknown riid it goes from 1 to 0, so the Release deletes the effect and the
    // caller gets null with E_NOINTERFACE.
    const HRESULT result = effect->QueryInterface(riid, object);
    effect->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    moduleLocks += lock ? 1 : -1;
    return S_OK;
  }
};

Factory factory;

WideString ClassKey() {
  // A GUID in braces takes 38 characters plus the terminator, 39 in all, so 40 is enough.
  WCHAR text[40];
  StringFromGUID2(kDriverEffectClsid, text, 40);
  return WideString(WIDE("CLSID\\")) + text;
}

}  // namespace

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != kDriverEffectClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, object);
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return moduleLocks.load() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  WCHAR path[1024];
  // Looked up by an address inside this module, because a null handle would give the path of the
  // host program (regsvr32) instead.
  const DWORD length = GetModuleFileNameW(platform::ModuleFromAddress(&moduleAnchor), path, 1024);
  // A return equal to the buffer size means that the path was cut off; a truncated path must not
  // be registered.
  if (length == 0 || length >= 1024) return E_FAIL;
  HKEY key = nullptr;
  const WideString server = ClassKey() + WIDE("\\InprocServer32");
  // Creates the missing parent keys too, so the class key needs no call of its own.
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return E_ACCESSDENIED;
  }
  const WideString model = WIDE("Both");
  // The null name sets the key's default value, where COM looks for the server's path. Sizes are
  // in bytes with the terminator included: a path of 30 characters gives 62.
  LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), (length + 1) * 2);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, WIDE("ThreadingModel"), 0, REG_SZ, reinterpret_cast<const BYTE*>(model.c_str()),
                            static_cast<DWORD>((model.size() + 1) * 2));
  }
  // Closed whether or not the values were written; the outcome is carried in status.
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : E_ACCESSDENIED;
}

extern "C" HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  // Removes the class key with its InprocServer32 subkey. A key that is already absent counts as
  // success, so unregistering twice does not fail.
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : E_ACCESSDENIED;
}
