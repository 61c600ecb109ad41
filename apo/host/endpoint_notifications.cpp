// The effect does not react to the device service: what matters to processing (speaker mode,
// bypass requests) reaches the engine through its endpoint monitor. Every notification, to the
// effect object or to the sink it registers, is accepted and ignored, touching no state.
#include "apo/host/endpoint_notification_sink.h"
#include "apo/host/tarvokqx_apo_gfx.h"

HRESULT CTARVOKQXAPOGFX::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnDeviceRemoved(LPCWSTR) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

HRESULT EndpointNotificationSink::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG EndpointNotificationSink::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&referenceCount)); }

ULONG EndpointNotificationSink::Release() {
  const LONG count = InterlockedDecrement(&referenceCount);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT EndpointNotificationSink::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }

HRESULT EndpointNotificationSink::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT EndpointNotificationSink::OnDeviceRemoved(LPCWSTR) { return S_OK; }

HRESULT EndpointNotificationSink::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }

HRESULT EndpointNotificationSink::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }
