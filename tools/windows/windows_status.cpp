/*
 * Prints a plain-text report on standard output by reading the machine's state afresh on each run;
 * nothing here writes to the registry. PrintWindowsStatus sets the order: module, endpoints,
 * settings, preset, wisdom. For each render endpoint, PrintEndpoint combines two sources, the
 * effect slots as they stand now and the record kept at install, and where they disagree it tells
 * the user what to run. The endpoints found to carry the effect also decide which one the preset
 * lookup is made for.
 */
#include "tools/windows/windows_status.h"

#include <cstdio>
#include <string>
#include <vector>

#include "apo/dsp/fftw_wisdom.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/endpoint_install.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/machine/stored_wisdom.h"
#include "tools/windows/endpoint_effect.h"

namespace tarvok {
namespace {

// A value missing from the registry prints as "default" rather than a number. The stored DWORD is
// unsigned, so the cast brings negative settings back: 0xFFFFFFFF prints as -1.
std::string SettingText(const SettingLayout& setting) {
  const auto value = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), setting.name.Wide());
  return std::string(setting.name.Text()) + "=" + (value ? std::to_string(static_cast<int32_t>(*value)) : "default");
}

// Joins the classes from index `from` onward with single spaces; a `from` at or past the end gives
// an empty string.
std::string ClassList(const std::vector<WideString>& classes, size_t from) {
  std::string text;
  for (size_t i = from; i < classes.size(); ++i) text += (text.empty() ? "" : " ") + platform::Utf16ToUtf8(classes[i]);
  return text;
}

// Where the effect is on one endpoint and whether the audio engine will load it there.
void PrintEndpoint(const WideString& endpoint, const WideString& defaultEndpoint) {
  const EndpointEffects effects = ReadEndpointEffects(endpoint);
  const std::string name = EndpointFriendlyName(endpoint);
  const std::vector<int> slots = effects.SlotsNaming(kEffectClsid);
  // Kept apart from `slots`: a slot can name the effect and still be one the engine ignores, and
  // the advice further down depends on that difference.
  const bool loads = effects.EngineLoads(kEffectClsid);
  std::printf("endpoint   %s %s%s(%s%s)\n", platform::Utf16ToUtf8(endpoint).c_str(),
              slots.empty() ? "does not carry the effect " : "carries the effect ",
              name.empty() ? "" : ("\"" + name + "\" ").c_str(), IsEndpointActive(endpoint) ? "active" : "not active",
              endpoint == defaultEndpoint ? ", the default endpoint" : "");
  const InstallRecord record = ReadInstallRecord(endpoint);
  for (int id : slots) {
    const EffectSlot& slot = effects.Slot(id);
    std::string after;
    // This slot is tested first because what runs with the effect here comes from the install
    // record, not from the slot's class list.
    if (id == kLegacyPostMixSlot) {
      after = record.wrapped ? "; inside it runs the driver's " + platform::Utf16ToUtf8(*record.wrapped)
                             : "; inside it runs the system's standard effect";
    } else if (slot.classes.size() > 1 && slot.classes.front() == ClassText(kEffectClsid)) {
      // Index 1 skips the effect itself: with classes {effect, A, B} this prints "; after it run A
      // B". When the effect is not first in the list, nothing is added.
      after = "; after it run " + ClassList(slot.classes, 1);
    }
    // An ignored slot is reported as such even when enhancements are disabled too, since that test
    // comes first.
    std::printf("  in the %s: %s%s\n", SlotName(id).c_str(),
                !slot.honoured          ? "the audio engine ignores this slot here (the driver declares newer slots)"
                : effects.enhancementsDisabled ? "the audio engine loads no effect here (enhancements are disabled)"
                                               : "the audio engine loads it there",
                after.c_str());
  }
  if (effects.enhancementsDisabled) {
    std::printf("  \"Disable all enhancements\" is set: no effect runs on this endpoint; tarvok install "
                "--enable-enhancements clears it\n");
  }
  // Disabled enhancements are left out because the lines above already explain them, and moving
  // the effect to another slot would not help.
  if (!slots.empty() && !loads && !effects.enhancementsDisabled) {
    std::printf("  the effect is not where the audio engine looks: tarvok install puts it into the %s\n",
                SlotName(effects.InstallSlot()).c_str());
  }
  // A record without a slot means the install was overwritten. With neither, the endpoint gets no
  // further line here.
  if (slots.empty() && record.exists) {
    std::printf("  tarvok installed it here, but the endpoint's effects were rewritten since (a driver update?): "
                "run tarvok install again\n");
  } else if (!slots.empty()) {
    const auto speakerMode = ReadDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(endpoint), kSpeakerModeValue.Wide());
    std::printf("  speaker mode %s; %s\n", speakerMode ? std::to_string(*speakerMode).c_str() : "absent",
                record.exists ? "tarvok uninstall restores what was there before" : "not installed by tarvok");
  }
}

}  // namespace

void PrintWindowsStatus() {
  const std::string module = RegisteredModulePath();
  if (module.empty()) {
    std::printf("module     not registered\n");
  } else {
    const std::string version = ModuleFileVersion(module);
    std::printf("module     %s, version %s\n", module.c_str(),
                version.empty() ? "unknown (no version resource)" : version.c_str());
  }
  const WideString defaultEndpoint = DefaultRenderEndpoint();
  const std::vector<WideString> endpoints = RenderEndpoints();
  if (endpoints.empty()) std::printf("endpoints  none: this machine has no render endpoint\n");
  for (const WideString& endpoint : endpoints) PrintEndpoint(endpoint, defaultEndpoint);
  const std::vector<WideString> carrying = EndpointsCarryingTheEffect();
  if (carrying.empty()) std::printf("endpoints  none carries the effect\n");
  // Each setting brings its own leading space, which completes the column the other labels pad to.
  std::string settings;
  for (const SettingLayout* setting : kSettingsInReadOrder) settings += " " + SettingText(*setting);
  std::printf("settings  %s\n", settings.c_str());
  // Only the first carrying endpoint is looked up, so with several the line speaks for that one;
  // with none, an empty endpoint name is passed.
  const InstalledPreset preset = FindInstalledPreset(carrying.empty() ? WideString() : carrying.front());
  std::printf("preset     %s\n", preset.found
                                     ? (preset.where + ", " + std::to_string(preset.bytes.size()) + " bytes").c_str()
                                     : "none installed (the effect runs without filters)");
  std::printf("wisdom     %s\n", StoredWisdomStatus(ReadSealedWisdom(nullptr)).c_str());
}

}  // namespace tarvok
