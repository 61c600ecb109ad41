// TRANSITIONAL: until the tool's includes name apo/settings/registry_layout.h.
#pragma once

#include "apo/settings/registry_layout.h"
