// The convolver's FFTW wisdom for stand-in machines that hold none (the built-in default machine,
// a registry file saved without it), kept in the user's cache: the first render on this
// computer measures the transforms and leaves what it measured there, every later one plans from
// it. So a render starts in milliseconds instead of half a second, and two renders of one file
// come out bit for bit the same (the measuring planner picks by timing, so plans measured anew
// may round differently in every process).
//
// The value is copied as the module stores it, byte for byte: the module judges it when it is
// registered and measures afresh where it does not fit this processor or FFTW build, and the
// cache then follows what it stored. Control path.
#pragma once

#include <string>

namespace tarvok {

class EffectModule;

// $XDG_CACHE_HOME/tarvok/convolver-wisdom-ID, else $HOME/.cache/tarvok/...; empty when neither
// variable is set (the wisdom is then measured in every process). ID is a hash of the module's
// path: builds side by side (other trees, or one against another FFTW, whose wisdom the other
// cannot take) keep one cache each instead of measuring over each other's.
std::string WisdomCachePath(const std::string& modulePath);

// Registers `module` on the process's machine. A machine without stored wisdom gets the cached
// one first, and what the registration leaves stored is cached when it differs; a machine's own
// wisdom is neither replaced nor cached. The cache is a help, never a reason to fail: a cache
// that cannot be read or written is passed over.
void RegisterWithCachedWisdom(const EffectModule& module);

}  // namespace tarvok
