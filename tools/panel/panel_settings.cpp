// The Settings page's data: the five settings and the endpoint's speaker mode and bypass request,
// read and written as `machine get` and `machine set` do.
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/base/json_writer.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_settings.h"
#include "tools/machine/setting_change.h"
#include "tools/panel/panel_machine.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"

namespace tarvok {
namespace {

std::string SettingsJson(const PanelMachine& machine, const std::string& requestedEndpoint) {
  JsonWriter json;
  json.BeginObject();
  json.Key("machine").String(machine.Name());
  json.Key("readOnly").String(machine.ReadOnlyReason());
  WideString endpoint;
  std::string noEndpoint;
  try {
    endpoint = ChooseEndpoint(requestedEndpoint, machine.Name());
  } catch (const Failure& error) {
    noEndpoint = error.what();  // the endpoint's two values are then not shown
  }
  json.Key("endpoint").String(platform::Utf16ToUtf8(endpoint));
  json.Key("noEndpoint").String(noEndpoint);
  json.Key("settings").BeginArray();
  std::vector<SettingChange> settings = KnownSettings();
  if (endpoint.empty()) std::erase_if(settings, [](const SettingChange& setting) { return setting.endpointValue; });
  for (const SettingReading& reading : ReadSettings(settings, endpoint)) {
    json.BeginObject();
    json.Key("name").String(reading.setting.name);
    json.Key("endpointValue").Bool(reading.setting.endpointValue);
    json.Key("value");
    // As the effect reads a REG_DWORD that names a curve: signed (-1 is none).
    reading.value ? json.Integer(static_cast<int32_t>(*reading.value)) : json.Null();
    json.Key("absent").String(reading.absentMeaning);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.Text();
}

}  // namespace

void AddSettingsRoutes(PanelServer& server, const PanelMachine& machine) {
  server.Get("/api/settings", [&machine](const PanelRequest& request) {
    machine.Load();
    return PanelReply::Json(SettingsJson(machine, request.Value("endpoint")));
  });
  // Fields NAME=VALUE, as `machine set` takes them; the answer is the machine read back.
  server.Post("/api/settings", [&machine](const PanelRequest& request) {
    std::vector<SettingChange> changes;
    for (const auto& [name, field] : request.form) {
      if (name == "endpoint" || !field.filename.empty()) continue;
      changes.push_back(ParseSetting("settings", name + "=" + field.content));
    }
    if (changes.empty()) throw UsageError("settings: no setting given");
    machine.Change([&] { WriteSettings(changes, request.Value("endpoint"), machine.Name()); });
    machine.Load();
    return PanelReply::Json(SettingsJson(machine, request.Value("endpoint")));
  });
}

}  // namespace tarvok
