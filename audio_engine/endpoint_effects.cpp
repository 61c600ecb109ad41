/*
 * Reads an endpoint's effect slots from the registry and works out which of them the engine
 * honours; it also builds, reads and describes raw registry values for other code.
 * ReadEndpointEffects loads each slot through ReadStoredValue, splits it with Texts and respells
 * its classes with ClassText. The lookups SlotsNaming and EngineLoads depend on that one spelling,
 * because they compare text and not GUIDs. Nothing here writes to the registry, and the result is
 * a snapshot that does not follow later changes.
 */
#include "audio_engine/endpoint_effects.h"

#include <algorithm>
#include <cstring>

#include "apo/settings/registry_layout.h"
#include "audio_engine/registry_access.h"

namespace tarvok {
namespace {

// Kept in rising property id, since ReadEndpointEffects fills its slots in this order and
// SlotsNaming returns its ids in the same one.
constexpr int kSlotIds[] = {kLegacyPreMixSlot, kLegacyPostMixSlot, kStreamSlot,     kModeSlot,
                            kEndpointSlot,     kStreamListSlot,    kModeListSlot,   kEndpointListSlot};

// The texts of a REG_SZ (one) or REG_MULTI_SZ (each up to the empty one) value.
std::vector<WideString> Texts(const StoredValue& value) {
  std::vector<WideString> texts;
  if (!value.present || (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ)) {
    return texts;
  }
  // An odd last byte is dropped by the division. The bytes are copied, not cast, because a byte
  // array promises no alignment for WCHAR.
  std::vector<WCHAR> characters(value.data.size() / sizeof(WCHAR));
  if (!characters.empty()) std::memcpy(characters.data(), value.data.data(), characters.size() * sizeof(WCHAR));
  WideString current;
  for (WCHAR character : characters) {
    if (character != 0) {
      current += character;
      continue;
    }
    if (current.empty()) break;  // the list's end
    texts.push_back(current);
    current.clear();
    if (value.type != REG_MULTI_SZ) break;
  }
  if (!current.empty()) texts.push_back(current);  // a value stored without its terminator
  return texts;
}

std::optional<CLSID> ParseClass(const WideString& text) {
  CLSID clsid;
  // A braced GUID has 38 characters: 32 digits, 4 hyphens and 2 braces. The length is tested first
  // because CLSIDFromString can also take a program identifier.
  if (text.size() != 38 || FAILED(CLSIDFromString(text.c_str(), &clsid))) return std::nullopt;
  return clsid;
}

bool IsDisabled(const WideString& path) {
  const auto value = ReadDword(HKEY_LOCAL_MACHINE, path, kDisableEnhancementsValue.Wide());
  // Only the number 1 disables; a value that ReadDword does not deliver counts as enhancements
  // left on.
  return value.has_value() && *value == 1;
}

}  // namespace

StoredValue ReadStoredValue(HKEY root, const WideString& path, const WideString& name) {
  StoredValue value;
  RegistryKey key = RegistryKey::OpenForReading(root, path);
  if (!key) return value;
  DWORD size = 0;
  // Asks for the size first, then reads into a buffer of that size. A failure of either call
  // returns a fresh StoredValue, so a type already filled in does not leak out with an absent
  // value.
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return StoredValue();
  }
  value.data.resize(size);
  if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS) {
    return StoredValue();
  }
  value.data.resize(size);
  value.present = true;
  return value;
}

StoredValue StringValue(const WideString& text) {
  StoredValue value{true, REG_SZ, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  // Adds one character for the terminator: a text of 2 characters is stored as 6 bytes.
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
  return value;
}

StoredValue MultiStringValue(const std::vector<WideString>& texts) {
  WideString joined;
  // Each text gets its own terminator and one more ends the list, so "A" and "BC" become 6
  // characters, or 12 bytes. An empty text in the middle would end the list early for Texts.
  for (const WideString& text : texts) {
    joined += text;
    joined += WCHAR{0};
  }
  joined += WCHAR{0};
  StoredValue value{true, REG_MULTI_SZ, {}};
  const auto* bytes = reinterpret_cast<const BYTE*>(joined.data());
  value.data.assign(bytes, bytes + joined.size() * sizeof(WCHAR));
  return value;
}

StoredValue DwordValue(DWORD number) {
  StoredValue value{true, REG_DWORD, std::vector<BYTE>(sizeof(number))};
  std::memcpy(value.data.data(), &number, sizeof(number));
  return value;
}

std::string DescribeValue(const StoredValue& value) {
  if (!value.present) return "absent";
  // A REG_DWORD of another size falls through to the byte count at the end, which keeps the copy
  // within the data.
  if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, value.data.data(), sizeof(number));
    return std::to_string(number);
  }
  if (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) {
    std::string text;
    for (const WideString& part : Texts(value)) text += (text.empty() ? "" : " ") + platform::Utf16ToUtf8(part);
    return text.empty() ? "\"\"" : text;
  }
  return std::to_string(value.data.size()) + " bytes of type " + std::to_string(value.type);
}

WideString SlotValueName(int slot) {
  const std::string id = std::to_string(slot);
  return WideString(kEffectSlotPropertySetName.Wide()) + WIDE(",") + WideString(id.begin(), id.end());
}

std::string SlotName(int slot) {
  const char* what = "";
  switch (slot) {
    case kLegacyPreMixSlot: what = "legacy pre-mix slot"; break;
    case kLegacyPostMixSlot: what = "legacy post-mix slot"; break;
    case kStreamSlot: what = "stream-effect slot"; break;
    case kModeSlot: what = "mode-effect slot"; break;
    case kEndpointSlot: what = "endpoint-effect slot"; break;
    case kStreamListSlot: what = "stream-effect list"; break;
    case kModeListSlot: what = "mode-effect list"; break;
    case kEndpointListSlot: what = "endpoint-effect list"; break;
    default: what = "slot";
  }
  return std::string(what) + " (," + std::to_string(slot) + ")";
}

std::optional<CLSID> ClassOf(const StoredValue& value) {
  const std::vector<WideString> texts = Texts(value);
  // A REG_MULTI_SZ is turned down even when it holds a single class, as the legacy and single
  // slots are plain strings.
  if (value.type == REG_MULTI_SZ || texts.size() != 1) return std::nullopt;
  return ParseClass(texts.front());
}

WideString ClassText(const CLSID& clsid) { return platform::Utf8ToUtf16(platform::GuidToString(clsid)); }

const EffectSlot& EndpointEffects::Slot(int id) const {
  for (const EffectSlot& slot : slots) {
    if (slot.id == id) return slot;
  }
  // Returned for an id that is not among the slots. It is static so that the reference stays
  // valid, and its value is absent and not honoured.
  static const EffectSlot none;
  return none;
}

std::vector<int> EndpointEffects::SlotsNaming(const CLSID& clsid) const {
  // ClassText gives the spelling that ReadEndpointEffects stored, so plain equality is enough.
  const WideString text = ClassText(clsid);
  std::vector<int> naming;
  for (const EffectSlot& slot : slots) {
    if (std::find(slot.classes.begin(), slot.classes.end(), text) != slot.classes.end()) naming.push_back(slot.id);
  }
  return naming;
}

bool EndpointEffects::EngineLoads(const CLSID& clsid) const {
  if (enhancementsDisabled) return false;
  for (int id : SlotsNaming(clsid)) {
    // A slot that names the class but is overridden, such as a legacy slot beside a newer one,
    // does not count.
    if (Slot(id).honoured) return true;
  }
  return false;
}

EndpointEffects ReadEndpointEffects(const WideString& endpointGuid) {
  EndpointEffects effects;
  effects.endpoint = endpointGuid;
  const WideString fxPath = EndpointFxPropertiesKeyPath(endpointGuid);
  effects.hasFxProperties = KeyExists(HKEY_LOCAL_MACHINE, fxPath);
  for (int id : kSlotIds) {
    EffectSlot slot;
    slot.id = id;
    slot.stored = ReadStoredValue(HKEY_LOCAL_MACHINE, fxPath, SlotValueName(id));
    for (const WideString& text : Texts(slot.stored)) {
      // Spelled as the registry shows classes elsewhere; a text that is no class is kept as it is.
      const auto clsid = ParseClass(text);
      slot.classes.push_back(clsid ? ClassText(*clsid) : text);
    }
    // Presence alone decides: a newer slot whose value names no class still switches the legacy
    // pair off.
    if (slot.stored.present && id != kLegacyPreMixSlot && id != kLegacyPostMixSlot) effects.newerSlotsDeclared = true;
    effects.slots.push_back(std::move(slot));
  }
  // Needs a second pass, because whether a slot counts depends on slots with higher ids: slot 5
  // yields to slot 13, and slots 1 and 2 yield to any of the newer ones.
  for (EffectSlot& slot : effects.slots) {
    if (!slot.stored.present) continue;
    switch (slot.id) {
      case kLegacyPreMixSlot:
      case kLegacyPostMixSlot: slot.honoured = !effects.newerSlotsDeclared; break;
      // A single slot counts only where no list of its kind is declared.
      case kStreamSlot: slot.honoured = !effects.Slot(kStreamListSlot).stored.present; break;
      case kModeSlot: slot.honoured = !effects.Slot(kModeListSlot).stored.present; break;
      case kEndpointSlot: slot.honoured = !effects.Slot(kEndpointListSlot).stored.present; break;
      default: slot.honoured = true;
    }
  }
  // The flag may stand in either of the endpoint's two keys, and one of them is enough.
  effects.enhancementsDisabled = IsDisabled(fxPath) || IsDisabled(EndpointPropertiesKeyPath(endpointGuid));
  return effects;
}

}  // namespace tarvok
