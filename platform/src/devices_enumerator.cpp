// MMDeviceEnumerator, the device API's entry point, and the process-wide list of endpoint
// notification clients. The emulated device service raises no notifications of its own; the list
// exists so that registration and unregistration behave as callers rely on (a registered client
// is held by a reference until it is unregistered).
//
// Threading: the enumerator is stateless; the client list is guarded by a mutex, and clients are
// released outside it (a client's destructor may call back into the enumerator).
#include <mutex>
#include <vector>

#include "com_builtin_classes.h"
#include "com_object.h"
#include "devices_endpoints.h"
#include "platform/mmdevice.h"

namespace platform::detail {

namespace {

class NotificationClients {
 public:
  void Add(IMMNotificationClient* client) {
    client->AddRef();
    std::lock_guard<std::mutex> hold(mutex);
    clients.push_back(client);
  }

  // False when the client is not registered.
  bool Remove(IMMNotificationClient* client) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      auto it = clients.begin();
      while (it != clients.end() && *it != client) ++it;
      if (it == clients.end()) return false;
      clients.erase(it);
    }
    client->Release();
    return true;
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return clients.size();
  }

 private:
  std::mutex mutex;                             // guards `clients`
  std::vector<IMMNotificationClient*> clients;  // one reference each, in registration order
};

// Never destroyed: a client may be unregistered from a static destructor at exit.
NotificationClients& Clients() {
  static NotificationClients* clients = new NotificationClients();
  return *clients;
}

bool IsDirection(EDataFlow flow) { return flow == eRender || flow == eCapture; }

class DeviceEnumerator final : public ComObject<IMMDeviceEnumerator, IID_IMMDeviceEnumerator> {
 public:
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                               IMMDeviceCollection** devices) override {
    if (devices == nullptr) return E_POINTER;
    *devices = nullptr;
    if (!IsDirection(flow) && flow != eAll) return E_INVALIDARG;
    if ((stateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
    std::vector<Endpoint> endpoints;
    if (flow != eCapture) endpoints = ListEndpoints(eRender, stateMask);
    if (flow != eRender) {
      const std::vector<Endpoint> capture = ListEndpoints(eCapture, stateMask);
      endpoints.insert(endpoints.end(), capture.begin(), capture.end());
    }
    return CreateDeviceCollection(std::move(endpoints), devices);
  }

  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
    if (endpoint == nullptr) return E_POINTER;
    *endpoint = nullptr;
    if (!IsDirection(flow) || role < eConsole || role >= ERole_enum_count) return E_INVALIDARG;
    const std::vector<Endpoint> active = ListEndpoints(flow, DEVICE_STATE_ACTIVE);
    if (active.empty()) return E_NOTFOUND;
    return CreateDevice(active.front(), endpoint);
  }

  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
    if (device == nullptr || id == nullptr) return E_POINTER;
    *device = nullptr;
    Endpoint endpoint;
    if (!FindEndpoint(id, &endpoint)) return E_NOTFOUND;
    return CreateDevice(endpoint, device);
  }

  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (client == nullptr) return E_POINTER;
    Clients().Add(client);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (client == nullptr) return E_POINTER;
    return Clients().Remove(client) ? S_OK : E_NOTFOUND;
  }

 private:
  ~DeviceEnumerator() = default;
};

}  // namespace

HRESULT CreateDeviceEnumerator(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* enumerator = new DeviceEnumerator();
  const HRESULT hr = enumerator->QueryInterface(riid, object);
  enumerator->Release();
  return hr;
}

}  // namespace platform::detail

namespace platform::devices {

std::size_t RegisteredNotificationClientCount() { return detail::Clients().Count(); }

}  // namespace platform::devices
