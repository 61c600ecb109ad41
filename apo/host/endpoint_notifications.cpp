// The effect registers with the device enumerator as an endpoint notification client but does
// not react to the device service: what matters to processing (speaker mode, bypass requests)
// reaches the engine through its endpoint monitor. These run on the device service's threads and
// touch no state.
#include "apo/host/tarvokqx_apo_gfx.h"

HRESULT CTARVOKQXAPOGFX::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnDeviceRemoved(LPCWSTR) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }

HRESULT CTARVOKQXAPOGFX::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }
