// Internal: the braced text form of GUIDs, shared by the COM functions, the property store
// (value names), the device API (endpoint ids) and type-library registration.
#pragma once

#include <string>
#include <string_view>

#include "platform/com.h"

namespace platform::detail {

enum class HexCase { kUpper, kLower };

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", 38 characters.
WideString FormatGuid(const GUID& guid, HexCase letterCase);

// Parses exactly one braced GUID (38 characters, hex digits of either case); false otherwise.
bool ParseGuid(WideStringView text, GUID* guid);

// ASCII case folding, as the registry and StrCmpIW compare names.
inline WCHAR FoldAscii(WCHAR c) { return (c >= WIDE('A') && c <= WIDE('Z')) ? static_cast<WCHAR>(c + 32) : c; }

}  // namespace platform::detail
