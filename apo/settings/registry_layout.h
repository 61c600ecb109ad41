// Where the effect's configuration lives in the registry, written once for every side that names
// it: the effect reads it, the audio engine's side writes machines with it, and the tool reads,
// writes and reports it. Key paths, value names, what each value reads as while it is absent, the
// endpoint values' property keys, and the order in which the effect looks for its preset.
//
// Every name is one definition with two forms: Wide() for the registry API, Text() (ASCII, so
// also UTF-8) for messages and JSON. The system's own endpoint tree (the render endpoints' root
// key) comes from the platform layer, which plays the system.
//
// Header only, and nothing but constants and small functions over them: the audio engine's side
// links the platform layer alone and includes this without linking the settings library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com.h"
#include "platform/mmdevice.h"
#include "platform/win32.h"

// One registry name (a key path, a key name or a value name) in both of its forms.
class RegistryName {
 public:
  static constexpr std::size_t kCapacity = 64;  // characters, the terminator included

  // From an ASCII literal; anything else, or a longer one, does not compile.
  consteval RegistryName(const char* ascii) {  // NOLINT: implicit, so tables read as text
    for (std::size_t i = 0; ascii[i] != '\0'; ++i) {
      if (static_cast<unsigned char>(ascii[i]) >= 0x80) throw "registry names are ASCII";
      Append(ascii[i]);
    }
  }

  // One more character; for building names at compile time only.
  consteval void Append(char c) {
    if (length_ + 1 >= kCapacity) throw "registry name too long for RegistryName::kCapacity";
    text_[length_] = c;
    wide_[length_] = static_cast<WCHAR>(c);
    ++length_;
  }

  constexpr const WCHAR* Wide() const { return wide_; }
  constexpr const char* Text() const { return text_; }
  constexpr std::size_t Length() const { return length_; }

  // `parent` + "\" + `child`: a key path below another.
  friend consteval RegistryName operator/(const RegistryName& parent, const RegistryName& child) {
    RegistryName path = parent;
    path.Append('\\');
    for (std::size_t i = 0; i < child.length_; ++i) path.Append(child.text_[i]);
    return path;
  }

 private:
  char text_[kCapacity] = {};
  WCHAR wide_[kCapacity] = {};
  std::size_t length_ = 0;
};

// A GUID braced, in lower-case hexadecimal, as property-key value names spell their set.
consteval RegistryName GuidName(const GUID& g) {
  RegistryName name("{");
  auto hex = [&name](std::uint32_t value, int digits) consteval {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) name.Append("0123456789abcdef"[(value >> shift) & 0xF]);
  };
  hex(g.Data1, 8);
  name.Append('-');
  hex(g.Data2, 4);
  name.Append('-');
  hex(g.Data3, 4);
  name.Append('-');
  for (int i = 0; i < 8; ++i) {
    if (i == 2) name.Append('-');
    hex(g.Data4[i], 2);
  }
  name.Append('}');
  return name;
}

// The name under which a registry-backed property store keeps `key`: "{fmtid},pid", the GUID as
// GuidName spells it, the id in decimal (FormatPropertyKeyName spells the same at run time).
consteval RegistryName PropertyKeyName(const PROPERTYKEY& key) {
  RegistryName name = GuidName(key.fmtid);
  name.Append(',');
  char digits[10] = {};
  int count = 0;
  std::uint32_t pid = key.pid;
  do {
    digits[count++] = static_cast<char>('0' + pid % 10);
    pid /= 10;
  } while (pid != 0);
  while (count > 0) name.Append(digits[--count]);
  return name;
}

// ---- The product's keys, under HKEY_LOCAL_MACHINE -------------------------------------------

inline constexpr RegistryName kMakerKeyName = "Mirelund";
inline constexpr RegistryName kProductKeyName = "TARVOKAPO";
inline constexpr RegistryName kMakerKeyPath = RegistryName("SOFTWARE") / kMakerKeyName;
// The product's own key: the stored FFTW wisdom, and the keys below.
inline constexpr RegistryName kProductKeyPath = kMakerKeyPath / kProductKeyName;

// The settings the control application writes. The effect only ever opens it with KEY_READ.
inline constexpr RegistryName kSettingsKeyPath = kProductKeyPath / "Settings";

// The presets key, spelled as the control application spells it (the registry compares key
// names ignoring case, so it is the product key's subkey all the same).
inline constexpr RegistryName kPresetsKeyPath = RegistryName("Software") / kMakerKeyName / kProductKeyName / "Presets";
inline constexpr RegistryName kDefaultPresetValue = "Default";  // REG_BINARY, the stored preset

// Single-precision FFTW wisdom, sealed (REG_BINARY in the product key).
inline constexpr RegistryName kWisdomValue = "ConvolverWisdom";

// ---- The settings key's values --------------------------------------------------------------

// All REG_DWORD. A switch is on when its value is not 0; the sound target is the 32 bits as a
// signed number, a built-in curve only from 0 to 4.
enum class SettingKind { kSwitch, kSoundTarget };

struct SettingLayout {
  RegistryName name;  // value name in the settings key
  SettingKind kind;
  DWORD absent;       // what the effect holds while the value has never been read: its default
};

inline constexpr SettingLayout kEnabledSetting = {"TarvokEnabled", SettingKind::kSwitch, 1};
inline constexpr SettingLayout kThreeDSetting = {"Tarvok3dEnabled", SettingKind::kSwitch, 1};
inline constexpr SettingLayout kAutoVolumeSetting = {"TarvokAutoVolumeEnabled", SettingKind::kSwitch, 1};
inline constexpr SettingLayout kSoundTargetSetting = {"3DSoundTarget", SettingKind::kSoundTarget,
                                                      0xFFFFFFFFu};  // -1: no target curve
inline constexpr SettingLayout kDisableSpeakerModeMonitoringSetting = {"DisableSpeakerModeMonitoring",
                                                                       SettingKind::kSwitch, 0};

// In the order the effect reads them, which is also the order of its notifications.
inline constexpr const SettingLayout* kSettingsInReadOrder[] = {
    &kEnabledSetting, &kThreeDSetting, &kAutoVolumeSetting, &kSoundTargetSetting,
    &kDisableSpeakerModeMonitoringSetting};

constexpr bool SwitchDefault(const SettingLayout& setting) { return setting.absent != 0; }
constexpr int32_t SoundTargetDefault() { return static_cast<int32_t>(kSoundTargetSetting.absent); }

// The sound target names one of the built-in target curves only from 0 to 4, compared as
// unsigned; anything else (every negative number too) means no target curve.
inline constexpr int32_t kBuiltInSoundTargetCount = 5;
constexpr bool IsBuiltInSoundTarget(int32_t soundTarget) {
  return static_cast<uint32_t>(soundTarget) < static_cast<uint32_t>(kBuiltInSoundTargetCount);
}

// ---- An endpoint's keys ---------------------------------------------------------------------

// Subkeys of an endpoint's key: its property store, and the effect property store.
inline constexpr RegistryName kEndpointPropertiesKeyName = "Properties";
inline constexpr RegistryName kEndpointFxPropertiesKeyName = "FxProperties";

// Values the system keeps for an endpoint: its state (REG_DWORD in its key) and its friendly
// name (REG_SZ in its property store).
inline constexpr RegistryName kEndpointStateValue = "DeviceState";
inline constexpr PROPERTYKEY kEndpointFriendlyNameKey = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};
inline constexpr RegistryName kEndpointFriendlyNameValue = PropertyKeyName(kEndpointFriendlyNameKey);

// `endpointKeyName` is the endpoint's key below the render endpoints' root: its braced GUID as
// the registry spells it (a device id's last braced part).
inline WideString EndpointKeyPath(const WideString& endpointKeyName) {
  return WideString(platform::devices::kRenderEndpointsPath) + WIDE("\\") + endpointKeyName;
}
inline WideString EndpointPropertiesKeyPath(const WideString& endpointKeyName) {
  return EndpointKeyPath(endpointKeyName) + WIDE("\\") + kEndpointPropertiesKeyName.Wide();
}
inline WideString EndpointFxPropertiesKeyPath(const WideString& endpointKeyName) {
  return EndpointKeyPath(endpointKeyName) + WIDE("\\") + kEndpointFxPropertiesKeyName.Wide();
}

// ---- Values of an endpoint's FxProperties key -----------------------------------------------

// The effect's own preset property (REG_BINARY, a byte vector in the store).
inline constexpr GUID kPresetPropertySet = {
    0x321916E4, 0x8CCB, 0x47BD, {0x93, 0x0B, 0x3F, 0xAA, 0x1E, 0x51, 0x74, 0x90}};
inline constexpr PROPERTYKEY kPresetPropertyKey = {kPresetPropertySet, 0};
inline constexpr RegistryName kEndpointPresetValue = PropertyKeyName(kPresetPropertyKey);

// The two endpoint status values other software keeps (32-bit numbers). Absent, each reads as 0:
// the speaker mode then does not allow processing, and no bypass is requested.
inline constexpr GUID kEndpointStatusPropertySet = {
    0x5B4711DA, 0xF606, 0x4AEB, {0x9F, 0xF3, 0xBB, 0xEE, 0x32, 0xC6, 0xDB, 0xD7}};
inline constexpr PROPERTYKEY kSpeakerModeKey = {kEndpointStatusPropertySet, 6};
inline constexpr PROPERTYKEY kBypassRequestKey = {kEndpointStatusPropertySet, 26};
inline constexpr RegistryName kSpeakerModeValue = PropertyKeyName(kSpeakerModeKey);
inline constexpr RegistryName kBypassRequestValue = PropertyKeyName(kBypassRequestKey);
inline constexpr DWORD kEndpointStatusAbsent = 0;
inline constexpr DWORD kSpeakerModeAllowing = 1;  // the one speaker mode that allows processing
inline constexpr DWORD kBypassRequested = 1;      // the one value that requests a bypass

// The system's values the audio engine's side reads and install writes: "disable all
// enhancements" (1 switches every effect of the endpoint off; kept in either store), and the
// effect slots, one property set whose ids the audio engine's side names.
inline constexpr PROPERTYKEY kDisableEnhancementsKey = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 5};
inline constexpr RegistryName kDisableEnhancementsValue = PropertyKeyName(kDisableEnhancementsKey);
inline constexpr GUID kEffectSlotPropertySet = {
    0xD04E05A6, 0x594B, 0x4FB6, {0xA8, 0x0D, 0x01, 0xAF, 0x5E, 0xED, 0x7D, 0x1D}};
inline constexpr RegistryName kEffectSlotPropertySetName = GuidName(kEffectSlotPropertySet);

// ---- The preset the effect loads ------------------------------------------------------------

// Where the effect looks for its preset when it initialises, in this order. The first place that
// holds a REG_BINARY value (a byte vector in the endpoint's store) gives the preset, valid or
// not; the places after it are not looked at.
enum class PresetPlace { kDefaultValue, kEndpointProperty };
inline constexpr PresetPlace kPresetLookupOrder[] = {PresetPlace::kDefaultValue, PresetPlace::kEndpointProperty};

// The key of a place under HKEY_LOCAL_MACHINE (the endpoint's FxProperties key for its property).
inline WideString PresetKeyPath(PresetPlace place, const WideString& endpointKeyName) {
  return place == PresetPlace::kDefaultValue ? WideString(kPresetsKeyPath.Wide())
                                             : EndpointFxPropertiesKeyPath(endpointKeyName);
}
constexpr const RegistryName& PresetValueName(PresetPlace place) {
  return place == PresetPlace::kDefaultValue ? kDefaultPresetValue : kEndpointPresetValue;
}

// ---- Install records ------------------------------------------------------------------------

// Install's record of each endpoint it changed, a subkey named by the endpoint's braced GUID:
// every value it wrote as it was before (the FxProperties values under their own names, the
// endpoint store's in the subkey "Properties"), and these values of its own.
inline constexpr RegistryName kInstallRecordsKeyPath = kProductKeyPath / "Install";
inline constexpr RegistryName kRecordWrittenValue = "Written";              // REG_MULTI_SZ, the names written
inline constexpr RegistryName kRecordCreatedKeyValue = "CreatedKey";        // REG_DWORD 1: install made FxProperties
inline constexpr RegistryName kRecordSlotValue = "Slot";                    // REG_DWORD, the slot's property id
inline constexpr RegistryName kRecordWrappedEffectValue = "WrappedEffect";  // REG_SZ, the class the effect wraps

inline WideString InstallRecordKeyPath(const WideString& endpointKeyName) {
  return WideString(kInstallRecordsKeyPath.Wide()) + WIDE("\\") + endpointKeyName;
}
