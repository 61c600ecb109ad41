/*
 * Picks the path of the effect module from the first source that is not empty: the caller's
 * override, then TARVOK_MODULE, then the path built in. With none it throws Failure.
 */
#include "tools/module_path.h"

#include <cstdlib>

#include "tools/tool_error.h"

#ifndef TARVOK_DEFAULT_MODULE_PATH
#define TARVOK_DEFAULT_MODULE_PATH ""
#endif

namespace tarvok {

std::string ResolveModulePath(const std::string& override) {
  if (!override.empty()) return override;
  if (const char* fromEnvironment = std::getenv("TARVOK_MODULE"); fromEnvironment != nullptr && *fromEnvironment) {
    return fromEnvironment;
  }
  const std::string built = TARVOK_DEFAULT_MODULE_PATH;
  if (built.empty()) {
    throw Failure("this tarvok was built without the effect module: name one with --module or TARVOK_MODULE");
  }
  return built;
}

}  // namespace tarvok
