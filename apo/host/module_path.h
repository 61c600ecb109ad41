// The full file path of this module, as the system loaded it.
#pragma once

#include <string>

#include "platform/win32.h"

// Empty when the path cannot be had.
WideString ModuleFilePath();
