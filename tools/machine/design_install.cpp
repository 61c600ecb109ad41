#include "tools/machine/design_install.h"

#include <cstdio>
#include <vector>

#include "tools/machine/correction_stages.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"

namespace tarvok {

void DesignForMachine(const DesignRequest& request, const std::string& machine, bool install) {
  const std::vector<unsigned char> bytes = WriteDesign(request);
  if (install) {
    // The preset and the switches in one write of the machine: the correction alone.
    MachineFileEdit edit(machine, MachineFileEdit::Missing::Fails);
    const std::string where = PlacePreset(bytes, "", MachineName(machine));
    SwitchToCorrectionOnly();
    edit.Save();
    std::printf("%s: installed as %s, with the 3D stage and the automatic volume off\n",
                MachineName(machine).c_str(), where.c_str());
  }
  // Without a machine the effect's defaults say what runs beside the correction.
  for (const std::string& stage : OtherStagesText(install ? StageEndpoint("", MachineName(machine)) : WideString(),
                                                  machine)) {
    std::printf("other stages%s: %s\n", install ? "" : " with the effect's default settings", stage.c_str());
  }
}

}  // namespace tarvok
