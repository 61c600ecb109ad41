// tarvok status: on this computer, the module registered, every render endpoint and where its
// effects are (and whether the audio engine loads this one there), the settings, the installed
// preset and the stored wisdom.
#pragma once

namespace tarvok {

void PrintWindowsStatus();

}  // namespace tarvok
