/*
 * Formats a property key in a local buffer and appends it to the caller's string, keeping what
 * that already holds.
 */
#include "apo/settings/property_key_name.h"

#include <cstdio>

void FormatPropertyKeyName(const PROPERTYKEY& key, WideString* name) {
  if (name == nullptr) return;
  const GUID& g = key.fmtid;
  // The longest text is 38 characters of braced GUID, a comma and 10 digits: 49 and the terminator
  // fit.
  char text[64];
  const int length = std::snprintf(
      text, sizeof(text), "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x},%u",
      static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
      static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
      g.Data4[5], g.Data4[6], g.Data4[7], static_cast<unsigned>(key.pid));
  if (length <= 0) return;
  // Only ASCII digits, letters and punctuation: widened character by character.
  for (int i = 0; i < length && i < static_cast<int>(sizeof(text)) - 1; ++i) {
    name->push_back(static_cast<WCHAR>(text[i]));
  }
}
