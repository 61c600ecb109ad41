// The Status page's data.
#include <cstdint>

#include "audio_engine/effect_module.h"
#include "audio_engine/endpoint_effects.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tarvok_version.h"
#include "tools/base/json_writer.h"
#include "tools/base/tool_error.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/machine/render_warnings.h"
#include "tools/machine/stage_report.h"
#include "tools/panel/panel_machine.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"

#if defined(_WIN32)
#include "tools/windows/endpoint_effect.h"
#endif

namespace tarvok {
namespace {

// The stream rates the page reports: the ones players and the engine commonly run at.
constexpr uint32_t kStatusRates[] = {44100, 48000, 88200, 96000, 192000};
constexpr int kStatusChannels = 2;

// The endpoints whose streams the effect processes: on Windows those whose effect slot names it;
// on the stand-in the audio engine (render, live) puts it on the first active endpoint.
std::vector<WideString> CarryingEndpoints(const std::string& machine) {
#if defined(_WIN32)
  static_cast<void>(machine);
  return EndpointsCarryingTheEffect();
#else
  std::vector<WideString> carrying;
  try {
    if (!RegisteredModulePath().empty()) carrying.push_back(ChooseEndpoint("", machine));
  } catch (const Failure&) {
    // No active endpoint: none carries it.
  }
  return carrying;
#endif
}

bool Contains(const std::vector<WideString>& list, const WideString& guid) {
  for (const WideString& item : list) {
    if (StrCmpIW(item.c_str(), guid.c_str()) == 0) return true;
  }
  return false;
}

std::string StatusJson(const PanelMachine& machine) {
  machine.Load();
  const std::string name = machine.Name();
  JsonWriter json;
  json.BeginObject();
  json.Key("machine").String(name);
  json.Key("readOnly").String(machine.ReadOnlyReason());
  json.Key("toolVersion").String(TARVOK_VERSION_TEXT);
  const std::string module = RegisteredModulePath();
  json.Key("module").BeginObject();
  json.Key("path").String(module);
#if defined(_WIN32)
  json.Key("version").String(module.empty() ? "" : ModuleFileVersion(module));
#else
  json.Key("version").String(module.empty() ? "" : TARVOK_VERSION_TEXT " (built with this tool)");
#endif
  json.EndObject();

  const std::vector<WideString> carrying = CarryingEndpoints(name);
  json.Key("endpoints").BeginArray();
  for (const WideString& endpoint : RenderEndpoints()) {
    const WideString fx = EndpointFxPropertiesKeyPath(endpoint);
    const bool carries = Contains(carrying, endpoint);
    json.BeginObject();
    json.Key("guid").String(platform::Utf16ToUtf8(endpoint));
    json.Key("active").Bool(IsEndpointActive(endpoint));
    json.Key("carries").Bool(carries);
    // The slots that name the effect, as the audio engine reads them.
    const EndpointEffects effects = ReadEndpointEffects(endpoint);
    std::string slots;
    for (int slot : effects.SlotsNaming(kEffectClsid)) slots += (slots.empty() ? "" : ", ") + SlotName(slot);
    if (!slots.empty() && !effects.EngineLoads(kEffectClsid)) {
      slots += effects.enhancementsDisabled ? " (enhancements are switched off)" : " (a slot the engine ignores here)";
    }
#if defined(_WIN32)
    json.Key("slot").String(slots);
#else
    // The stand-in's engine (render, live) runs the effect on the stream's endpoint whatever the
    // slots say.
    json.Key("slot").String(carries ? (slots.empty() ? "the stream's effect (tarvok render and live)"
                                                     : slots + "; the stream's effect (tarvok render and live)")
                                    : slots);
#endif
    const auto speakerMode = ReadDword(HKEY_LOCAL_MACHINE, fx, kSpeakerModeValue.Wide());
    const auto bypass = ReadDword(HKEY_LOCAL_MACHINE, fx, kBypassRequestValue.Wide());
    json.Key("speakerMode");
    speakerMode ? json.Integer(*speakerMode) : json.Null();
    json.Key("bypassRequest");
    bypass ? json.Integer(*bypass) : json.Null();
    json.EndObject();
  }
  json.EndArray();

  // What the render's report says a stream at each rate would run, on the first endpoint that
  // carries the effect.
  const WideString endpoint = carrying.empty() ? WideString() : carrying.front();
  const InstalledPreset preset = FindInstalledPreset(endpoint);
  json.Key("preset").String(preset.found ? preset.where + ", " + std::to_string(preset.bytes.size()) + " bytes" : "");
  json.Key("streamEndpoint").String(platform::Utf16ToUtf8(endpoint));
  json.Key("rates").BeginArray();
  if (!endpoint.empty()) {
    for (uint32_t rate : kStatusRates) {
      const StageReport stages = ReportStages(endpoint, rate, kStatusChannels);
      json.BeginObject();
      json.Key("rate").Integer(rate);
      json.Key("stages").String(stages.Text());
      json.Key("plan");
      stages.Json(json);
      json.Key("warnings").BeginArray();
      for (const std::string& warning : StreamWarnings(stages)) json.String(warning);
      json.EndArray();
      json.EndObject();
    }
  }
  json.EndArray();
  json.EndObject();
  return json.Text();
}

}  // namespace

void AddStatusRoutes(PanelServer& server, const PanelMachine& machine) {
  server.Get("/api/status", [&machine](const PanelRequest&) { return PanelReply::Json(StatusJson(machine)); });
}

}  // namespace tarvok
