// EffectSettings: defaults, what a re-read accepts, and which notifications it makes in which order.
#include "apo/settings/effect_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "settings_test_registry.h"

namespace {

using settings_test::WritableKey;

// Records each notification, with soundTarget as it was when the notification ran.
class RecordingListener : public SettingsListener {
 public:
  void OnEnabledChanged() override { Record("enabled"); }
  void On3dEnabledChanged() override { Record("3d"); }
  void OnAutoVolumeEnabledChanged() override { Record("autoVolume"); }
  void OnSoundTargetChanged() override { Record("soundTarget"); }
  void OnSpeakerModeMonitoringChanged() override { Record("speakerMode"); }

  void Record(const std::string& what) {
    calls.push_back(what);
    // Stores 0 when no settings are attached, so that both lists keep the same length and one
    // index fits both.
    targetSeen.push_back(settings != nullptr ? settings->values.soundTarget.load() : 0);
  }

  // Can only be set once the settings exist, so it is still null while their constructor reads the
  // registry.
  EffectSettings* settings = nullptr;
  std::vector<std::string> calls;
  std::vector<int32_t> targetSeen;
};

class EffectSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::registry::Reset(); }
  void TearDown() override { platform::registry::Reset(); }

  // A re-read as the settings watcher makes it: with a KEY_READ handle of its own.
  void Reread(EffectSettings& settings) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), 0, KEY_READ, &key), ERROR_SUCCESS);
    settings.OnKeyChanged(key);
    RegCloseKey(key);
  }

  void ExpectDefaults(const EffectSettings& settings) {
    EXPECT_TRUE(settings.values.enabled);
    EXPECT_TRUE(settings.values.threeDEnabled);
    EXPECT_TRUE(settings.values.autoVolumeEnabled);
    // The default of -1 lies outside the built-in range of 0 to 4, so no built-in curve is
    // selected until a value is stored.
    EXPECT_EQ(settings.values.soundTarget, -1);
    EXPECT_FALSE(IsBuiltInSoundTarget(settings.values.soundTarget));
    EXPECT_FALSE(settings.values.disableSpeakerModeMonitoring);
  }

  // Being a fixture member, it outlives the settings object that each test creates locally.
  SettingsRecord record;  // what the settings read into
  RecordingListener listener;
};

TEST_F(EffectSettingsTest, MissingKeyGivesDefaults) {
  EffectSettings settings(&listener, record);
  ExpectDefaults(settings);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, EmptyKeyGivesDefaults) {
  WritableKey key(kSettingsKeyPath.Wide());
  EffectSettings settings(&listener, record);
  ExpectDefaults(settings);
  Reread(settings);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, FirstReadTakesValuesWithoutNotifying) {
  WritableKey key(kSettingsKeyPath.Wide());
  key.SetDword(WIDE("TarvokEnabled"), 0);
  key.SetDword(WIDE("Tarvok3dEnabled"), 0);
  key.SetDword(WIDE("TarvokAutoVolumeEnabled"), 0);
  key.SetDword(WIDE("3DSoundTarget"), 3);
  key.SetDword(WIDE("DisableSpeakerModeMonitoring"), 1);
  EffectSettings settings(&listener, record);
  EXPECT_FALSE(settings.values.enabled);
  EXPECT_FALSE(settings.values.threeDEnabled);
  EXPECT_FALSE(settings.values.autoVolumeEnabled);
  EXPECT_EQ(settings.values.soundTarget, 3);
  EXPECT_TRUE(settings.values.disableSpeakerModeMonitoring);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, EveryChangedValueIsNotifiedOnceInTableOrder) {
  WritableKey key(kSettingsKeyPath.Wide());
  EffectSettings settings(&listener, record);
  key.SetDword(WIDE("DisableSpeakerModeMonitoring"), 1);
  key.SetDword(WIDE("3DSoundTarget"), 0);
  key.SetDword(WIDE("TarvokAutoVolumeEnabled"), 0);
  key.SetDword(WIDE("Tarvok3dEnabled"), 0);
  key.SetDword(WIDE("TarvokEnabled"), 0);
  Reread(settings);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"enabled", "3d", "autoVolume", "soundTarget",
                                                      "speakerMode"}));
  listener.calls.clear();
  Reread(settings);  // nothing changed since
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, StringZeroIsIgnored) {
  WritableKey key(kSettingsKeyPath.Wide());
  EffectSettings settings(&listener, record);
  key.SetString(WIDE("TarvokEnabled"), WIDE("0"));
  Reread(settings);
  EXPECT_TRUE(settings.values.enabled);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, ValuesOfOtherTypesOrSizesAreIgnored) {
  WritableKey key(kSettingsKeyPath.Wide());
  key.SetDword(WIDE("TarvokAutoVolumeEnabled"), 1);
  key.SetDword(WIDE("3DSoundTarget"), 2);
  EffectSettings settings(&listener, record);
  key.SetQword(WIDE("TarvokAutoVolumeEnabled"), 0);  // eight bytes: too long for the query
  const DWORD four = 4;
  key.Set(WIDE("3DSoundTarget"), REG_BINARY, &four, sizeof(four));  // four bytes, wrong type
  Reread(settings);
  EXPECT_TRUE(settings.values.autoVolumeEnabled);
  EXPECT_EQ(settings.values.soundTarget, 2);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, SameValueRewrittenIsNotNotified) {
  WritableKey key(kSettingsKeyPath.Wide());
  key.SetDword(WIDE("3DSoundTarget"), 2);
  EffectSettings settings(&listener, record);
  key.SetDword(WIDE("3DSoundTarget"), 2);
  Reread(settings);
  EXPECT_TRUE(listener.calls.empty());
}

TEST_F(EffectSettingsTest, NonZeroCountsAsTrueWithoutANotification) {
  WritableKey key(kSettingsKeyPath.Wide());
  EffectSettings settings(&listener, record);
  key.SetDword(WIDE("TarvokEnabled"), 2);  // true, as before: no change
  Reread(settings);
  EXPECT_TRUE(settings.values.enabled);
  EXPECT_TRUE(listener.calls.empty());
  key.SetDword(WIDE("TarvokEnabled"), 0);
  Reread(settings);
  key.SetDword(WIDE("TarvokEnabled"), 2);
  Reread(settings);
  EXPECT_TRUE(settings.values.enabled);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"enabled", "enabled"}));
}

TEST_F(EffectSettingsTest, ThreeDNotifiedBeforeTargetWithTheOldTargetStillVisible) {
  WritableKey key(kSettingsKeyPath.Wide());
  key.SetDword(WIDE("Tarvok3dEnabled"), 0);
  key.SetDword(WIDE("3DSoundTarget"), 1);
  EffectSettings settings(&listener, record);
  listener.settings = &settings;
  key.SetDword(WIDE("Tarvok3dEnabled"), 1);
  key.SetDword(WIDE("3DSoundTarget"), 4);
  Reread(settings);
  ASSERT_EQ(listener.calls, (std::vector<std::string>{"3d", "soundTarget"}));
  EXPECT_EQ(listener.targetSeen[0], 1);  // row 4 not read yet
  EXPECT_EQ(listener.targetSeen[1], 4);  // stored before its own notification
  EXPECT_TRUE(IsBuiltInSoundTarget(settings.values.soundTarget));
}

TEST_F(EffectSettingsTest, DeletedValueKeepsItsLastValue) {
  WritableKey key(kSettingsKeyPath.Wide());
  EffectSettings settings(&listener, record);
  key.SetDword(WIDE("TarvokAutoVolumeEnabled"), 0);
  Reread(settings);
  ASSERT_FALSE(settings.values.autoVolumeEnabled);
  key.Delete(WIDE("TarvokAutoVolumeEnabled"));
  Reread(settings);
  EXPECT_FALSE(settings.values.autoVolumeEnabled);
  EXPECT_EQ(listener.calls, (std::vector<std::string>{"autoVolume"}));
}

TEST_F(EffectSettingsTest, SoundTargetTakesTheBitsAsSignedAndOnlyZeroToFourAreCurves) {
  struct Row {
    DWORD stored;
    int32_t target;
    bool builtIn;
  };
  const Row rows[] = {{0, 0, true},       {4, 4, true},   {5, 5, false},
                      {0xFFFFFFFFu, -1, false}, {0x80000000u, INT32_MIN, false}, {2, 2, true}};
  WritableKey key(kSettingsKeyPath.Wide());
  EffectSettings settings(&listener, record);
  for (const Row& row : rows) {
    key.SetDword(WIDE("3DSoundTarget"), row.stored);
    Reread(settings);
    EXPECT_EQ(settings.values.soundTarget, row.target) << row.stored;
    EXPECT_EQ(IsBuiltInSoundTarget(settings.values.soundTarget), row.builtIn) << row.stored;
  }
  // Each row differs from the one before it (and the first from the default -1).
  EXPECT_EQ(listener.calls.size(), 6u);
}

}  // namespace
