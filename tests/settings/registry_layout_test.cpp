// The registry layout every side names: each name spelled alike in both forms, the property-key
// names as the property store spells them, and the layout the control application and the
// endpoint keep (the literals below are the documented ones, written independently).
#include "apo/settings/registry_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "apo/settings/effect_settings.h"
#include "apo/settings/property_key_name.h"
#include "platform/com.h"

namespace {

// The narrow form widened character by character: both forms must spell one name.
WideString Widened(const char* text) {
  WideString wide;
  for (const char* c = text; *c != '\0'; ++c) wide.push_back(static_cast<WCHAR>(*c));
  return wide;
}

struct Spelled {
  const RegistryName& name;
  const char* expected;
};

TEST(RegistryLayoutTest, EveryNameIsTheDocumentedOneInBothForms) {
  const Spelled names[] = {
      {kMakerKeyPath, "SOFTWARE\\Mirelund"},
      {kProductKeyPath, "SOFTWARE\\Mirelund\\TARVOKAPO"},
      {kSettingsKeyPath, "SOFTWARE\\Mirelund\\TARVOKAPO\\Settings"},
      {kPresetsKeyPath, "Software\\Mirelund\\TARVOKAPO\\Presets"},
      {kInstallRecordsKeyPath, "SOFTWARE\\Mirelund\\TARVOKAPO\\Install"},
      {kDefaultPresetValue, "Default"},
      {kWisdomValue, "ConvolverWisdom"},
      {kEnabledSetting.name, "TarvokEnabled"},
      {kThreeDSetting.name, "Tarvok3dEnabled"},
      {kAutoVolumeSetting.name, "TarvokAutoVolumeEnabled"},
      {kSoundTargetSetting.name, "3DSoundTarget"},
      {kDisableSpeakerModeMonitoringSetting.name, "DisableSpeakerModeMonitoring"},
      {kEndpointPropertiesKeyName, "Properties"},
      {kEndpointFxPropertiesKeyName, "FxProperties"},
      {kEndpointStateValue, "DeviceState"},
      {kEndpointFriendlyNameValue, "{a45c254e-df1c-4efd-8020-67d146a850e0},14"},
      {kDisableEnhancementsValue, "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5"},
      {kEffectSlotPropertySetName, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}"},
      {kEndpointPresetValue, "{321916e4-8ccb-47bd-930b-3faa1e517490},0"},
      {kSpeakerModeValue, "{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6"},
      {kBypassRequestValue, "{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26"},
      {kRecordWrittenValue, "Written"},
      {kRecordCreatedKeyValue, "CreatedKey"},
      {kRecordSlotValue, "Slot"},
      {kRecordWrappedEffectValue, "WrappedEffect"},
  };
  for (const Spelled& row : names) {
    EXPECT_STREQ(row.name.Text(), row.expected);
    EXPECT_EQ(WideString(row.name.Wide()), Widened(row.expected)) << row.expected;
    EXPECT_EQ(row.name.Length(), std::strlen(row.expected)) << row.expected;
  }
}

TEST(RegistryLayoutTest, PropertyKeyNamesAreThoseTheEffectSpellsAtRunTime) {
  const PROPERTYKEY keys[] = {kPresetPropertyKey, kSpeakerModeKey, kBypassRequestKey};
  const RegistryName* names[] = {&kEndpointPresetValue, &kSpeakerModeValue, &kBypassRequestValue};
  for (int i = 0; i < 3; ++i) {
    WideString spelled;
    FormatPropertyKeyName(keys[i], &spelled);
    EXPECT_EQ(WideString(names[i]->Wide()), spelled) << names[i]->Text();
  }
  // Every hexadecimal digit, the widest id, and a GUID whose parts begin with zeros.
  constexpr PROPERTYKEY wide = {{0x0A1B2C3D, 0x04E5, 0x0F60, {0x00, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56}},
                                0xFFFFFFFFu};
  constexpr RegistryName name = PropertyKeyName(wide);
  EXPECT_STREQ(name.Text(), "{0a1b2c3d-04e5-0f60-009a-bcdef0123456},4294967295");
  WideString spelled;
  FormatPropertyKeyName(wide, &spelled);
  EXPECT_EQ(WideString(name.Wide()), spelled);
}

TEST(RegistryLayoutTest, SettingsAreReadInTheirOrderWithTheirDefaults) {
  struct Row {
    const char* name;
    SettingKind kind;
    DWORD absent;
  };
  const Row expected[] = {{"TarvokEnabled", SettingKind::kSwitch, 1},
                          {"Tarvok3dEnabled", SettingKind::kSwitch, 1},
                          {"TarvokAutoVolumeEnabled", SettingKind::kSwitch, 1},
                          {"3DSoundTarget", SettingKind::kSoundTarget, 0xFFFFFFFFu},
                          {"DisableSpeakerModeMonitoring", SettingKind::kSwitch, 0}};
  ASSERT_EQ(std::size(kSettingsInReadOrder), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_STREQ(kSettingsInReadOrder[i]->name.Text(), expected[i].name);
    EXPECT_EQ(kSettingsInReadOrder[i]->kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(kSettingsInReadOrder[i]->absent, expected[i].absent) << expected[i].name;
  }
  // The effect's record starts from the same defaults.
  const SettingsRecord record;
  EXPECT_EQ(record.enabled.load(), SwitchDefault(kEnabledSetting));
  EXPECT_EQ(record.threeDEnabled.load(), SwitchDefault(kThreeDSetting));
  EXPECT_EQ(record.autoVolumeEnabled.load(), SwitchDefault(kAutoVolumeSetting));
  EXPECT_EQ(record.soundTarget.load(), SoundTargetDefault());
  EXPECT_EQ(record.disableSpeakerModeMonitoring.load(), SwitchDefault(kDisableSpeakerModeMonitoringSetting));
}

TEST(RegistryLayoutTest, EndpointPathsAreBelowTheRenderEndpointsKey) {
  const WideString guid = WIDE("{0c1b2a39-4857-4666-8775-a4b3c2d1e0f9}");
  const WideString endpoint =
      WIDE("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\{0c1b2a39-4857-4666-8775-a4b3c2d1e0f9}");
  EXPECT_EQ(EndpointKeyPath(guid), endpoint);
  EXPECT_EQ(EndpointPropertiesKeyPath(guid), endpoint + WIDE("\\Properties"));
  EXPECT_EQ(EndpointFxPropertiesKeyPath(guid), endpoint + WIDE("\\FxProperties"));
  EXPECT_EQ(InstallRecordKeyPath(guid), WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Install\\") + guid);
}

TEST(RegistryLayoutTest, ThePresetIsLookedForInTheDefaultValueFirstThenInTheEndpointsStore) {
  ASSERT_EQ(std::size(kPresetLookupOrder), 2u);
  EXPECT_EQ(kPresetLookupOrder[0], PresetPlace::kDefaultValue);
  EXPECT_EQ(kPresetLookupOrder[1], PresetPlace::kEndpointProperty);
  const WideString guid = WIDE("{0c1b2a39-4857-4666-8775-a4b3c2d1e0f9}");
  EXPECT_EQ(PresetKeyPath(PresetPlace::kDefaultValue, guid), WideString(kPresetsKeyPath.Wide()));
  EXPECT_EQ(&PresetValueName(PresetPlace::kDefaultValue), &kDefaultPresetValue);
  EXPECT_EQ(PresetKeyPath(PresetPlace::kEndpointProperty, guid), EndpointFxPropertiesKeyPath(guid));
  EXPECT_EQ(&PresetValueName(PresetPlace::kEndpointProperty), &kEndpointPresetValue);
}

}  // namespace
