// The endpoint notification client that the effect registers with the device enumerator. The
// enumerator holds a reference to a registered client until it is unregistered, and the effect
// unregisters only when it is destroyed; registering the effect object itself would keep it alive
// for ever. This separate object accepts and ignores every notification, as the effect does.
//
// Threading: the device service calls it on threads of its own; it touches no state. Its
// reference count changes by interlocked operations.
#pragma once

#include "platform/mmdevice.h"

class EndpointNotificationSink final : public IMMNotificationClient {
 public:
  EndpointNotificationSink() = default;
  EndpointNotificationSink(const EndpointNotificationSink&) = delete;
  EndpointNotificationSink& operator=(const EndpointNotificationSink&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

 private:
  ~EndpointNotificationSink() = default;

  volatile LONG referenceCount = 1;  // starts with the creator's reference
};
