#include "apo/host/module_registration.h"

#include <string>

#include "apo/engine/builder/transform_wisdom.h"
#include "apo/host/apo_registration.h"
#include "apo/host/class_table.h"
#include "apo/host/module_path.h"
#include "apo/host/registrar.h"
#include "apo/host/registration_properties.h"
#include "apo/host/type_library.h"

namespace {

const RegistrarKey kAppIdKeys[] = {
    {WIDE("%APPID%"), false, {{nullptr, WIDE("TARVOKQXAPO")}, {}}, 1},
    {WIDE("TARVOKQXAPO.DLL"), false, {{WIDE("AppID"), WIDE("%APPID%")}, {}}, 1},
};
const RegistrarScript kAppIdScript = {WIDE("AppID"), kAppIdKeys, 2};

// The records of the audio engine's list that the module registers.
const APO_REG_PROPERTIES* const kRegistrationList[] = {&effectRegistrationProperties};
constexpr std::size_t kRegistrationCount = sizeof(kRegistrationList) / sizeof(kRegistrationList[0]);

WideString GuidText(REFGUID guid) {
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  return WideString(text);
}

// The thread's locale is the system default while the registrar scripts and the type library
// are registered, so that nothing in them depends on the caller's locale.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID saved;  // the caller's locale, restored on every path
};

struct Replacements {
  RegistrarReplacement items[3];
};

Replacements MakeReplacements(const WideString& modulePath) {
  return {{{WIDE("%APPID%"), GuidText(APPID_TARVOKQXAPO)},
           {WIDE("%CLSID%"), GuidText(CLSID_TARVOKQXAPOGFX)},
           {WIDE("%MODULE%"), modulePath}}};
}

void UnregisterApoEntries(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) UnregisterApo(kRegistrationList[i]->clsid);
}

HRESULT RegisterComEntries(const WideString& modulePath) {
  const Replacements replacements = MakeReplacements(modulePath);
  SystemLocaleScope locale;
  HRESULT hr = RunRegistrarScript(kAppIdScript, RegistrarMode::kRegister, replacements.items, 3);
  // The class declares no component categories, so its script is all there is to register.
  if (SUCCEEDED(hr)) hr = RunRegistrarScript(EffectClassScript(), RegistrarMode::kRegister, replacements.items, 3);
  if (SUCCEEDED(hr)) hr = platform::RegisterTypeLibrary(ModuleTypeLibrary(modulePath));
  return hr;
}

}  // namespace

HRESULT RegisterModule() {
  for (std::size_t i = 0; i < kRegistrationCount; ++i) {
    const HRESULT hr = RegisterApo(kRegistrationList[i]);
    if (FAILED(hr)) {
      UnregisterApoEntries(i);
      return hr;
    }
  }
  const WideString modulePath = ModuleFilePath();
  const HRESULT hr = modulePath.empty() ? HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) : RegisterComEntries(modulePath);
  if (FAILED(hr)) {
    UnregisterApoEntries(kRegistrationCount);
    return hr;
  }
  // The effect plans by measuring when no wisdom is stored, so a failure here costs time at the
  // effect's first Initialize, not the registration.
  StoreConvolverWisdom();
  return S_OK;
}

HRESULT UnregisterModule() {
  const Replacements replacements = MakeReplacements(ModuleFilePath());
  HRESULT hr = RunRegistrarScript(EffectClassScript(), RegistrarMode::kUnregister, replacements.items, 3);
  if (SUCCEEDED(hr)) hr = platform::UnregisterTypeLibrary(ModuleTypeLibrary(ModuleFilePath()));
  if (FAILED(hr)) return hr;
  hr = UnregisterApo(CLSID_TARVOKQXAPOGFX);
  if (SUCCEEDED(hr)) DeleteConvolverWisdom();
  return hr;
}
