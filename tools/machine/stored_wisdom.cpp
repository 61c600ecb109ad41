/*
 * Words the verdict on the stored FFTW wisdom in two forms: a warning that is empty unless wisdom
 * was found and refused, and a status line that always has text.
 */
#include "tools/machine/stored_wisdom.h"

namespace tarvok {

std::string StoredWisdomWarning(WisdomVerdict found, bool remade) {
  if (found == WisdomVerdict::kAbsent || found == WisdomVerdict::kAccepted) return {};
  const std::string ignored = std::string("the stored FFTW wisdom is ignored: ") + WisdomVerdictText(found);
  if (remade) return ignored + "; the registration measured it anew for this run (`tarvok register` stores it in the machine)";
  return ignored + "; the effect measures its transforms instead (a slower start, and last bits that may differ "
                   "between runs); `tarvok register` stores it anew";
}

std::string StoredWisdomStatus(WisdomVerdict found) {
  if (found == WisdomVerdict::kAbsent) {
    return "none stored: the effect measures its transforms when it starts (`tarvok register` stores them)";
  }
  if (found == WisdomVerdict::kAccepted) return "stored and sealed: the effect plans its transforms from it";
  // Absent and accepted are answered above, so the warning is not empty here.
  return StoredWisdomWarning(found, false);
}

}  // namespace tarvok
