// The full file path of this module, as the system loaded it.
#pragma once

#include <string>

// Empty when the path cannot be had.
std::u16string ModuleFilePath();
