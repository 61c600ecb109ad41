// The machine's stored FFTW wisdom (the sealed "ConvolverWisdom" value) as the tool's reports
// tell of it: render's and live's start, and the Windows status. Each judges it with the effect's
// own verdict (ReadSealedWisdom), before anything stores new wisdom in its place.
#pragma once

#include <string>

#include "apo/dsp/wisdom_format.h"

namespace tarvok {

// The wisdom as it was found (`found`): one line saying why it was ignored and what became of
// it, or empty when there was none or it proved itself. `remade`: a registration stored new
// wisdom in its place.
std::string StoredWisdomWarning(WisdomVerdict found, bool remade);

// What a status listing says of it: none stored, taken, or why it is ignored.
std::string StoredWisdomStatus(WisdomVerdict found);

}  // namespace tarvok
