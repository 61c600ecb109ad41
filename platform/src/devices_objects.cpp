// IMMDevice and IMMDeviceCollection over the registry's endpoints. A collection is a snapshot
// taken when it is enumerated; a device reads its state and properties live.
//
// Threading: the objects hold only immutable data and their reference counts; any thread may
// call them.
#include <cstring>
#include <utility>

#include "com_object.h"
#include "devices_endpoints.h"
#include "platform/com.h"

namespace platform::detail {

namespace {

class Device final : public ComObject<IMMDevice, IID_IMMDevice> {
 public:
  explicit Device(const Endpoint& endpoint) : endpoint(endpoint) {}

  // No audio-client interfaces are emulated.
  HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** properties) override {
    if (properties == nullptr) return E_POINTER;
    *properties = nullptr;
    return platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, EndpointKeyPath(endpoint) + WIDE("\\Properties"),
                                                 access, properties);
  }

  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    *id = nullptr;
    const WideString text = EndpointId(endpoint);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    *id = copy;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (state == nullptr) return E_POINTER;
    *state = ReadEndpointState(endpoint);
    return S_OK;
  }

 private:
  ~Device() = default;

  const Endpoint endpoint;           // which endpoint this is
};

class DeviceCollection final : public ComObject<IMMDeviceCollection, IID_IMMDeviceCollection> {
 public:
  explicit DeviceCollection(std::vector<Endpoint> endpoints) : endpoints(std::move(endpoints)) {}

  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<UINT>(endpoints.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (index >= endpoints.size()) return E_INVALIDARG;
    return CreateDevice(endpoints[index], device);
  }

 private:
  ~DeviceCollection() = default;

  const std::vector<Endpoint> endpoints;  // the endpoints found when it was enumerated
};

}  // namespace

HRESULT CreateDevice(const Endpoint& endpoint, IMMDevice** device) {
  *device = new Device(endpoint);
  return S_OK;
}

HRESULT CreateDeviceCollection(std::vector<Endpoint> endpoints, IMMDeviceCollection** collection) {
  *collection = new DeviceCollection(std::move(endpoints));
  return S_OK;
}

}  // namespace platform::detail
