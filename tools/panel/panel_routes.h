// The panel's pages as routes of its server: each answers with JSON worked out by the code the
// tool's commands use, on the machine loaded afresh for the request.
#pragma once

namespace tarvok {

class PanelMachine;
class PanelServer;
class PanelStore;

// GET /api/status: endpoints, the module, the stages each rate runs with the settings, warnings.
void AddStatusRoutes(PanelServer& server, const PanelMachine& machine);
// GET /api/settings, POST /api/settings: the seven settings.
void AddSettingsRoutes(PanelServer& server, const PanelMachine& machine);
// /api/preset/...: show, build, install, extract, export.
void AddPresetRoutes(PanelServer& server, const PanelMachine& machine, PanelStore& store);
// /api/sweep, /api/impulse, /api/design: from a recording to a preset.
void AddMeasureRoutes(PanelServer& server, PanelStore& store);

}  // namespace tarvok
