// Reading the stored preset from the registry value "Default" and from the endpoint's effect
// property store.
#include "apo/settings/preset_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "apo/settings/preset_writer.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "settings_test_registry.h"

namespace {

using settings_test::WritableKey;

// Reads presets from the registry's default value and from an endpoint's property store, and keeps
// two outcomes apart: the return value tells whether bytes were found, and preset.invalid tells
// whether they parse. A missing or wrongly typed value gives false and leaves the preset as
// constructed, while bytes that do not parse give true and an invalid preset. The fixture resets
// the platform registry around each test, so a test writes its own values through a WritableKey
// before it reads. Master gain codes show which block was read.
constexpr const WCHAR* kEffectPropertiesPath = WIDE("SOFTWARE\\TarvokTest\\FxProperties");

std::vector<BYTE> OneChannelPreset(uint32_t masterGainCode) {
  PresetDescription description;
  description.masterGainCode = masterGainCode;
  ChannelDescription channel;
  channel.channel = 0;
  channel.filters.push_back(MakeFilter(48000, std::vector<int32_t>(1024, 7)));
  description.channels.push_back(channel);
  return WritePreset(description);
}

class PresetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::registry::Reset(); }
  void TearDown() override {
    if (store != nullptr) store->Release();
    platform::registry::Reset();
  }

  IPropertyStore* OpenEffectProperties() {
    // Call it at most once per test: a second call would overwrite the pointer and lose the
    // reference that TearDown releases. A failure is only recorded, because an ASSERT cannot be
    // used in a function that returns a value.
    EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, kEffectPropertiesPath,
                                                    STGM_READ, &store),
              S_OK);
    return store;
  }

  WideString PresetValueName() { return platform::PropertyKeyValueName(kPresetPropertyKey); }

  IPropertyStore* store = nullptr;
};

TEST_F(PresetStoreTest, DefaultValueIsParsed) {
  WritableKey key(kPresetsKeyPath.Wide());
  key.SetBinary(kDefaultPresetValue.Wide(), OneChannelPreset(0));
  Preset preset;
  EXPECT_TRUE(ReadDefaultPreset(preset));
  EXPECT_FALSE(preset.invalid);
  ASSERT_EQ(preset.channels.size(), 1u);
  EXPECT_EQ(preset.masterGainCode, 0u);
}

TEST_F(PresetStoreTest, KeyNamesAreFoundInAnyLetterCase) {
  WritableKey key(WIDE("SOFTWARE\\MIRELUND\\TarvokApo\\presets"));
  key.SetBinary(WIDE("default"), OneChannelPreset(5));
  Preset preset;
  EXPECT_TRUE(ReadDefaultPreset(preset));
  EXPECT_EQ(preset.masterGainCode, 5u);
}

TEST_F(PresetStoreTest, MissingKeyValueOrWrongTypeReadsNothing) {
  Preset preset;
  EXPECT_FALSE(ReadDefaultPreset(preset));  // no key
  WritableKey key(kPresetsKeyPath.Wide());
  key.SetBinary(WIDE("Other"), OneChannelPreset(0));
  EXPECT_FALSE(ReadDefaultPreset(preset));  // no "Default"
  key.SetDword(kDefaultPresetValue.Wide(), 1);
  EXPECT_FALSE(ReadDefaultPreset(preset));  // not REG_BINARY
  EXPECT_FALSE(preset.invalid);
  EXPECT_TRUE(preset.channels.empty());
  EXPECT_EQ(preset.masterGainCode, kUnityMasterGainCode);
}

TEST_F(PresetStoreTest, EmptyDefaultIsReadAsAnInvalidPresetAndDoesNotFallBack) {
  WritableKey key(kPresetsKeyPath.Wide());
  key.SetBinary(kDefaultPresetValue.Wide(), {});
  WritableKey effect(kEffectPropertiesPath);
  effect.SetBinary(PresetValueName(), OneChannelPreset(0));
  Preset preset;
  // The effect tries the endpoint property only when the registry value could not be read.
  const bool fromRegistry = ReadDefaultPreset(preset);
  EXPECT_TRUE(fromRegistry);
  EXPECT_TRUE(preset.invalid);
  EXPECT_TRUE(preset.channels.empty());
}

TEST_F(PresetStoreTest, MalformedDefaultIsReadAndInvalid) {
  WritableKey key(kPresetsKeyPath.Wide());
  std::vector<BYTE> block = OneChannelPreset(0);
  block.resize(block.size() - 1);
  key.SetBinary(kDefaultPresetValue.Wide(), block);
  Preset preset;
  EXPECT_TRUE(ReadDefaultPreset(preset));
  EXPECT_TRUE(preset.invalid);
}

TEST_F(PresetStoreTest, EndpointPropertyIsParsed) {
  WritableKey effect(kEffectPropertiesPath);
  effect.SetBinary(PresetValueName(), OneChannelPreset(77));
  Preset preset;
  EXPECT_TRUE(ReadEndpointPreset(preset, OpenEffectProperties()));
  EXPECT_FALSE(preset.invalid);
  EXPECT_EQ(preset.masterGainCode, 77u);
  ImpulseResponse ir;
  ir.sampleRate = 48000;
  ASSERT_TRUE(preset.LoadChannelFilter(0, ir));
  EXPECT_EQ(ir.samples[1023], 7);
}

TEST_F(PresetStoreTest, EndpointPropertyMissingOrNotBytesLeavesThePresetAsConstructed) {
  Preset preset;
  EXPECT_FALSE(ReadEndpointPreset(preset, nullptr));
  WritableKey effect(kEffectPropertiesPath);
  IPropertyStore* properties = OpenEffectProperties();
  EXPECT_FALSE(ReadEndpointPreset(preset, properties));  // absent
  effect.SetDword(PresetValueName(), 3);
  EXPECT_FALSE(ReadEndpointPreset(preset, properties));  // a number
  // The text spells the header tag, but the value is a string, and the type decides.
  effect.SetString(PresetValueName(), WIDE("tknp"));
  EXPECT_FALSE(ReadEndpointPreset(preset, properties));  // a string
  EXPECT_FALSE(preset.invalid);
  EXPECT_EQ(preset.masterGainCode, kUnityMasterGainCode);
}

// The effect's own lookup: the first place that holds bytes gives the preset, valid or not.
TEST_F(PresetStoreTest, TheEffectsPresetComesFromTheFirstPlaceThatHoldsOne) {
  struct Case {
    const char* name;
    enum { kNone, kValid, kEmpty, kNumber } stored;  // the "Default" value
    bool endpoint;                                  // the endpoint property holds a valid preset
    bool found;
    bool invalid;
    uint32_t masterGainCode;
  };
  const Case cases[] = {
      {"both: the stored one", Case::kValid, true, true, false, 11},
      {"an empty stored one stops the lookup", Case::kEmpty, true, true, true, kUnityMasterGainCode},
      {"a stored number is no preset", Case::kNumber, true, true, false, 22},
      {"only the endpoint's", Case::kNone, true, true, false, 22},
      {"none", Case::kNone, false, false, false, kUnityMasterGainCode},
  };
  for (const Case& c : cases) {
    platform::registry::Reset();
    {
      WritableKey key(kPresetsKeyPath.Wide());
      if (c.stored == Case::kValid) key.SetBinary(kDefaultPresetValue.Wide(), OneChannelPreset(11));
      if (c.stored == Case::kEmpty) key.SetBinary(kDefaultPresetValue.Wide(), {});
      if (c.stored == Case::kNumber) key.SetDword(kDefaultPresetValue.Wide(), 1);
      WritableKey effect(kEffectPropertiesPath);
      if (c.endpoint) effect.SetBinary(PresetValueName(), OneChannelPreset(22));
    }
    if (store != nullptr) store->Release();
    store = nullptr;
    Preset preset;
    EXPECT_EQ(ReadEffectPreset(preset, OpenEffectProperties()), c.found) << c.name;
    EXPECT_EQ(preset.invalid, c.invalid) << c.name;
    EXPECT_EQ(preset.masterGainCode, c.masterGainCode) << c.name;
  }
}

TEST_F(PresetStoreTest, EndpointPropertyThatDoesNotParseIsReadAndInvalid) {
  WritableKey effect(kEffectPropertiesPath);
  // A correct tag followed by one byte of the 4-byte count.
  effect.SetBinary(PresetValueName(), {'t', 'k', 'n', 'p', 1});
  Preset preset;
  EXPECT_TRUE(ReadEndpointPreset(preset, OpenEffectProperties()));
  EXPECT_TRUE(preset.invalid);
}

}  // namespace
