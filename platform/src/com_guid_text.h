// Internal: the braced text form of GUIDs, shared by the COM functions, the property store
// (value names), the device API (endpoint ids) and type-library registration.
#pragma once

#include <string>
#include <string_view>

#include "platform/com.h"

namespace platform::detail {

enum class HexCase { kUpper, kLower };

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", 38 characters.
std::u16string FormatGuid(const GUID& guid, HexCase letterCase);

// Parses exactly one braced GUID (38 characters, hex digits of either case); false otherwise.
bool ParseGuid(std::u16string_view text, GUID* guid);

// ASCII case folding, as the registry and StrCmpIW compare names.
inline char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

}  // namespace platform::detail
