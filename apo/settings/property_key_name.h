// The registry value name under which a property store keeps a property.
#pragma once

#include <string>

#include "platform/com.h"

// Appends "{fmtid},pid" (GUID in lower case, id in decimal) to `name`; nothing when it is null.
void FormatPropertyKeyName(const PROPERTYKEY& key, WideString* name);
