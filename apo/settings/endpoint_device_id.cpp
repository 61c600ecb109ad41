/*
 * Maps an endpoint's property store to a device id through the endpoint GUID. The resolver reads
 * the GUID from the given store, then walks the active render endpoints and opens each one's own
 * store until the same GUID turns up. A failed COM call and a search without a match both end in
 * an empty string, so a caller cannot tell them apart.
 */
#include "apo/settings/endpoint_device_id.h"

#include "platform/mmdevice.h"

namespace {

// Releases a COM reference on every path.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer_ != nullptr) pointer_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  // Hands out the raw slot without releasing what it holds, so a ComRef is filled once, while
  // still empty.
  T** Out() { return &pointer_; }
  void** OutVoid() { return reinterpret_cast<void**>(&pointer_); }
  T* operator->() const { return pointer_; }
  T* Get() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  T* pointer_ = nullptr;
};

// Clears the variant on every path.
class ScopedPropVariant {
 public:
  ScopedPropVariant() { PropVariantInit(&value); }
  ~ScopedPropVariant() { PropVariantClear(&value); }
  ScopedPropVariant(const ScopedPropVariant&) = delete;
  ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;

  // A property the store lacks can read as success with VT_EMPTY, so the type is checked as well
  // as the HRESULT.
  bool IsString() const { return value.vt == VT_LPWSTR && value.pwszVal != nullptr; }

  PROPVARIANT value;
};

// The id of `device` when its endpoint GUID equals `endpointGuid` ignoring case, else empty.
WideString MatchingDeviceId(IMMDevice* device, LPCWSTR endpointGuid) {
  ComRef<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.Out())) || !store) return {};
  ScopedPropVariant guid;
  if (FAILED(store->GetValue(PKEY_AudioEndpoint_GUID, &guid.value)) || !guid.IsString()) return {};
  if (StrCmpIW(guid.value.pwszVal, endpointGuid) != 0) return {};
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id)) || id == nullptr) return {};
  WideString result(id);
  // GetId allocates the string with the COM task allocator and leaves freeing to the caller, hence
  // the copy first.
  CoTaskMemFree(id);
  return result;
}

}  // namespace

WideString ResolveEndpointDeviceId(IPropertyStore* endpointProperties) {
  if (endpointProperties == nullptr) return {};
  ScopedPropVariant endpointGuid;
  if (FAILED(endpointProperties->GetValue(PKEY_AudioEndpoint_GUID, &endpointGuid.value)) ||
      !endpointGuid.IsString()) {
    return {};
  }

  ComRef<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                              IID_IMMDeviceEnumerator, enumerator.OutVoid())) ||
      !enumerator) {
    return {};
  }
  ComRef<IMMDeviceCollection> devices;
  if (FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.Out())) ||
      !devices) {
    return {};
  }
  UINT count = 0;
  if (FAILED(devices->GetCount(&count))) return {};

  WideString id;
  // The first match ends the loop; an endpoint that cannot be read is skipped and does not end the
  // search.
  for (UINT index = 0; index < count && id.empty(); ++index) {
    ComRef<IMMDevice> device;
    if (FAILED(devices->Item(index, device.Out())) || !device) continue;
    id = MatchingDeviceId(device.Get(), endpointGuid.value.pwszVal);
  }
  return id;
}
