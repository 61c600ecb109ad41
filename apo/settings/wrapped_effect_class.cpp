#include "apo/settings/wrapped_effect_class.h"

#include "apo/settings/registry_layout.h"
#include "platform/audio_engine.h"
#include "platform/registry.h"

CLSID WrappedEffectClass(IPropertyStore* endpointProperties) {
  if (endpointProperties == nullptr) return CLSID_StandardEnhancementsEffect;
  PROPVARIANT guid;
  PropVariantInit(&guid);
  WideString path;
  if (SUCCEEDED(endpointProperties->GetValue(PKEY_AudioEndpoint_GUID, &guid)) && guid.vt == VT_LPWSTR &&
      guid.pwszVal != nullptr) {
    path = InstallRecordKeyPath(guid.pwszVal);
  }
  PropVariantClear(&guid);
  if (path.empty()) return CLSID_StandardEnhancementsEffect;

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return CLSID_StandardEnhancementsEffect;
  }
  WCHAR text[40] = {};
  DWORD type = 0;
  DWORD size = sizeof(text) - sizeof(WCHAR);  // room for a terminator the value may lack
  const LSTATUS status =
      RegQueryValueExW(key, kRecordWrappedEffectValue.Wide(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  CLSID clsid;
  if (status != ERROR_SUCCESS || type != REG_SZ || FAILED(CLSIDFromString(text, &clsid))) {
    return CLSID_StandardEnhancementsEffect;
  }
  return clsid;
}
