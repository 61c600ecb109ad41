// The multimedia device API. Render endpoints come from the registry, laid out as on Windows:
//   HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\{guid}
//     DeviceState (REG_DWORD, 1 = active)
//     Properties\    the endpoint property store; "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4" is
//                    PKEY_AudioEndpoint_GUID (REG_SZ, the braced endpoint GUID)
//     FxProperties\  the effect property store
// The device id is "{0.0.0.00000000}.{guid}" with the GUID in lower case.
#pragma once

#include "platform/com.h"

#if defined(_WIN32)
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#else

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

struct IMMNotificationClient : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                           LPCWSTR defaultDeviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;

 protected:
  ~IMMNotificationClient() = default;
};

struct IMMDevice : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT* parameters,
                                             void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** properties) = 0;
  // The id is allocated with CoTaskMemAlloc; the caller frees it.
  virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* state) = 0;

 protected:
  ~IMMDevice() = default;
};

struct IMMDeviceCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) = 0;

 protected:
  ~IMMDeviceCollection() = default;
};

struct IMMDeviceEnumerator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                       IMMDeviceCollection** devices) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                            IMMDevice** endpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;

 protected:
  ~IMMDeviceEnumerator() = default;
};

extern "C" const CLSID CLSID_MMDeviceEnumerator;        // {BCDE0395-E52F-467C-8E3D-C4579291692E}
extern "C" const IID IID_IMMDeviceEnumerator;           // {A95664D2-9614-4F35-A746-DE8DB63617E6}
extern "C" const IID IID_IMMDevice;                     // {D666063F-1587-4E43-81F1-B948E807363F}
extern "C" const IID IID_IMMDeviceCollection;           // {0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}
extern "C" const IID IID_IMMNotificationClient;         // {7991EEC9-7E89-4D85-8390-6C703CEC60C0}
extern "C" const PROPERTYKEY PKEY_AudioEndpoint_GUID;   // {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}, 4

constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);

#endif  // !_WIN32

#include <string>

namespace platform::devices {

// Registry path of the render endpoints, under HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kRenderEndpointsPath =
    WIDE("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render");

#if !defined(_WIN32)
// Creates (or rewrites) an emulated render endpoint in the registry: DeviceState and the
// PKEY_AudioEndpoint_GUID property. `endpointGuid` is braced, any letter case.
bool AddRenderEndpoint(const WideString& endpointGuid, DWORD state = DEVICE_STATE_ACTIVE);

// Number of notification clients registered with any enumerator of the process.
std::size_t RegisteredNotificationClientCount();
#endif

}  // namespace platform::devices
