/*
 * Fetches the stored preset bytes from the registry or from a property store and hands them to
 * ParsePreset. The results tell only whether bytes of the right type were found; whether they
 * parsed is left in the preset's invalid and fault. ReadEffectPreset stops at the first place that
 * holds bytes, so an invalid preset there hides a valid one in a later place.
 */
#include "apo/settings/preset_store.h"

#include <vector>

#include "platform/registry.h"

namespace {

// Closes the key on every path out of ReadDefaultPreset.
class KeyCloser {
 public:
  explicit KeyCloser(HKEY key) : key_(key) {}
  ~KeyCloser() { RegCloseKey(key_); }
  // A copy would close the same handle twice.
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  HKEY key_;
};

}  // namespace

bool ReadDefaultPreset(Preset& preset) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPresetsKeyPath.Wide(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  KeyCloser closer(key);

  DWORD type = REG_NONE;
  DWORD size = 0;
  // With no data buffer this query yields only the type and byte count.
  if (RegQueryValueExW(key, kDefaultPresetValue.Wide(), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      type != REG_BINARY) {
    return false;
  }
  std::vector<BYTE> buffer(size);
  // Buffer capacity going in, bytes stored coming out; a value that has grown since the first
  // query fails with ERROR_MORE_DATA.
  DWORD readSize = size;
  // An empty value is read as such: it parses as an invalid preset below.
  if (size > 0 && (RegQueryValueExW(key, kDefaultPresetValue.Wide(), nullptr, &type, buffer.data(),
                                    &readSize) != ERROR_SUCCESS ||
                   type != REG_BINARY)) {
    return false;
  }
  // The value may have shrunk between the two queries; parse only what was read.
  if (readSize < size) buffer.resize(readSize);
  preset.ParsePreset(buffer.data(), buffer.size());
  return true;
}

bool ReadEndpointPreset(Preset& preset, IPropertyStore* effectProperties) {
  if (effectProperties == nullptr) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  bool found = false;
  // caub is the active union member only for this type.
  if (SUCCEEDED(effectProperties->GetValue(kPresetPropertyKey, &value)) &&
      value.vt == (VT_VECTOR | VT_UI1)) {
    preset.ParsePreset(value.caub.pElems, value.caub.cElems);
    found = true;
  }
  // Frees the bytes pElems points to, so it must follow the parse.
  PropVariantClear(&value);
  return found;
}

bool ReadEffectPreset(Preset& preset, IPropertyStore* effectProperties) {
  for (const PresetPlace place : kPresetLookupOrder) {
    const bool found = place == PresetPlace::kDefaultValue ? ReadDefaultPreset(preset)
                                                           : ReadEndpointPreset(preset, effectProperties);
    if (found) return true;
  }
  return false;
}
