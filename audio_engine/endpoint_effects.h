// A render endpoint's effects as the audio engine reads them from its effect property store key: which
// effect slots the driver declares, which of them the engine honours, whether the user (or the
// system, after effects failed to load) switched enhancements off, and what each slot holds.
//
// The slots are values of one property set (kEffectSlotPropertySet of registry_layout.h):
//   ,1 ,2     legacy pre-mix and post-mix (global) effect, one class each (REG_SZ);
//   ,5 ,6 ,7  stream, mode and endpoint effect, one class each (REG_SZ);
//   ,13 ,14 ,15  the same three as lists of classes (REG_MULTI_SZ), run in list order.
// Once any of the stream, mode or endpoint slots is declared the engine ignores the legacy pair;
// a list is read in place of the single slot of its kind.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace tarvok {

// The system's standard enhancements effect, which the effect wraps unless told otherwise.
inline constexpr CLSID kStandardEffectClsid = {
    0x637C490D, 0xEEE3, 0x4C0A, {0x97, 0x3F, 0x37, 0x19, 0x58, 0x80, 0x2D, 0xA2}};

// Property ids of the slots.
inline constexpr int kLegacyPreMixSlot = 1;
inline constexpr int kLegacyPostMixSlot = 2;
inline constexpr int kStreamSlot = 5;
inline constexpr int kModeSlot = 6;
inline constexpr int kEndpointSlot = 7;
inline constexpr int kStreamListSlot = 13;
inline constexpr int kModeListSlot = 14;
inline constexpr int kEndpointListSlot = 15;

// One registry value exactly as stored.
struct StoredValue {
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;

  bool operator==(const StoredValue&) const = default;
};

StoredValue ReadStoredValue(HKEY root, const WideString& path, const WideString& name);
StoredValue StringValue(const WideString& text);         // REG_SZ with its terminator
StoredValue MultiStringValue(const std::vector<WideString>& texts);  // REG_MULTI_SZ
StoredValue DwordValue(DWORD number);
// "absent", a number, a text, or "N bytes of type T", for messages.
std::string DescribeValue(const StoredValue& value);

// "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},N".
WideString SlotValueName(int slot);
// "legacy post-mix slot (,2)" and the like.
std::string SlotName(int slot);

struct EffectSlot {
  int id = 0;                       // property id
  StoredValue stored;               // the value as the driver (or an install) left it
  std::vector<WideString> classes;  // the braced class identifiers it names, in order, upper case
  bool honoured = false;            // the engine loads what it names
};

struct EndpointEffects {
  WideString endpoint;              // braced GUID as the registry spells it
  bool hasFxProperties = false;     // the key exists
  std::vector<EffectSlot> slots;    // the eight, in property-id order
  bool newerSlotsDeclared = false;  // stream, mode or endpoint slots (single or list): legacy ignored
  bool enhancementsDisabled = false;

  const EffectSlot& Slot(int id) const;
  // The slots that name `clsid`, in property-id order.
  std::vector<int> SlotsNaming(const CLSID& clsid) const;
  // The slot an install puts the effect into: the legacy post-mix slot where the driver declares
  // only the legacy pair, else the endpoint-effect list.
  int InstallSlot() const { return newerSlotsDeclared ? kEndpointListSlot : kLegacyPostMixSlot; }
  // `clsid` named in a slot the engine honours, and enhancements not disabled.
  bool EngineLoads(const CLSID& clsid) const;
};

EndpointEffects ReadEndpointEffects(const WideString& endpointGuid);

// The class a REG_SZ value names, when it is one braced GUID.
std::optional<CLSID> ClassOf(const StoredValue& value);
WideString ClassText(const CLSID& clsid);  // braced, upper case

}  // namespace tarvok
