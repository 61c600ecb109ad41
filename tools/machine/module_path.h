// Which effect module the tool loads.
#pragma once

#include <string>

namespace tarvok {

// Where the module is: `override` when it is given (--module), else the TARVOK_MODULE environment
// variable, else the module built beside this tool. Throws Failure when there is none.
std::string ResolveModulePath(const std::string& override);

}  // namespace tarvok
