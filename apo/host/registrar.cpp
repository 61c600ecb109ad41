/*
 * Runs a registrar script in either direction. Registering goes through the keys front to back,
 * expanding each path and value text just before it is written, and unregistering goes back to
 * front and deletes whole subtrees. Both stop at the first registry error, and what was done
 * before it stays done.
 */
#include "apo/host/registrar.h"

namespace {

WideString Expand(const WCHAR* text, const RegistrarReplacement* replacements, std::size_t count) {
  WideString result(text);
  for (std::size_t i = 0; i < count; ++i) {
    const WideString placeholder(replacements[i].placeholder);
    // The search resumes behind the inserted text, so a replacement that contains its own
    // placeholder cannot loop. An 8-character text inserted at 0 continues at 8. Later
    // replacements do scan the inserted text.
    for (std::size_t at = result.find(placeholder); at != WideString::npos;
         at = result.find(placeholder, at + replacements[i].text.size())) {
      result.replace(at, placeholder.size(), replacements[i].text);
    }
  }
  return result;
}

HRESULT WriteKey(const WideString& path, const RegistrarKey& entry, const RegistrarReplacement* replacements,
                 std::size_t replacementCount) {
  if (entry.replaceWhole) {
    const LSTATUS deleted = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(deleted);
  }
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  for (std::size_t v = 0; v < entry.valueCount && status == ERROR_SUCCESS; ++v) {
    const WideString data = Expand(entry.values[v].data, replacements, replacementCount);
    // REG_SZ sizes are in bytes and include the terminating null: "abc" is stored as (3 + 1) * 2 =
    // 8 bytes.
    status = RegSetValueExW(key, entry.values[v].name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR)));
  }
  RegCloseKey(key);
  return HRESULT_FROM_WIN32(status);
}

}  // namespace

HRESULT RunRegistrarScript(const RegistrarScript& script, RegistrarMode mode, const RegistrarReplacement* replacements,
                           std::size_t replacementCount) {
  const WideString root = WideString(script.root) + WIDE("\\");
  if (mode == RegistrarMode::kRegister) {
    for (std::size_t k = 0; k < script.keyCount; ++k) {
      const RegistrarKey& entry = script.keys[k];
      const HRESULT hr = WriteKey(root + Expand(entry.path, replacements, replacementCount), entry, replacements,
                                  replacementCount);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // The test comes before the decrement, so the unsigned index never wraps inside the body: 3 keys
  // give 2, 1, 0, and none gives no pass.
  for (std::size_t k = script.keyCount; k-- > 0;) {
    const WideString path = root + Expand(script.keys[k].path, replacements, replacementCount);
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(status);
  }
  return S_OK;
}
