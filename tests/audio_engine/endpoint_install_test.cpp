// Install and uninstall on the endpoint layouts drivers leave, read back as the audio engine
// reads them; the machine after uninstall equals the one before, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/endpoint_effects.h"
#include "audio_engine/endpoint_install.h"
#include "audio_engine/failure.h"
#include "audio_engine/registry_access.h"
#include "audio_engine/system_key.h"
#include "platform/mmdevice.h"
#include "platform/testing.h"

namespace tarvok {
namespace {

// Builds registry layouts for a made-up render endpoint, runs the effect's install and uninstall
// on them, and compares what is read back with a table of expectations. The parameterized fixture
// writes one layout and then narrows the rights on its keys, so the installer meets the same
// limits in each test. Exported registry text serves as the snapshot that shows whether an undo
// was complete. Further tests step through the slot precedence rules on one endpoint, and exercise
// the key writer with and without the backup and restore privileges. The simulated registry and
// privilege state are shared by the whole process, so tests reset them before and after use.
const WideString kEndpoint = WIDE("{7E1F0A11-0000-4000-8000-00000000C001}");
const WideString kDriverClass = WIDE("{11111111-2222-3333-4444-555555555555}");
const WideString kDriverLast = WIDE("{66666666-7777-8888-9999-AAAAAAAAAAAA}");
const WideString kStandard = ClassText(kStandardEffectClsid);
const WideString kOurs = ClassText(kEffectClsid);

// `classes` may be empty only when `slot` is 0, because SlotValue takes the first class of any
// other entry that is not a list.
struct FxValue {
  int slot;                         // 0: the "Disable all enhancements" value instead of a slot
  std::vector<WideString> classes;  // one: REG_SZ; more, or `list`: REG_MULTI_SZ
  bool list = false;
};

// One row is both input and expectation: SetUp writes `fxProperties` and `values`, and the install
// test checks the remaining fields.
struct Layout {
  const char* name;
  bool fxProperties;            // the key exists
  std::vector<FxValue> values;  // written into FxProperties
  int expectedSlot;             // where install puts the effect
  std::vector<WideString> expectedList;  // that slot's classes after install
  const char* wrapped;          // the class the record says the effect wraps, or ""
  bool loadsWithoutFlag;        // the engine loads the effect after a plain install
};

// The rows differ in what the target slot held. In LegacyWithDriverClass the post-mix slot held
// kDriverClass, so install replaces it and the record must name it as wrapped; replacing kStandard
// leaves `wrapped` empty. In StreamModeEndpoint the list slot is absent, so the expected list is
// the effect followed by kDriverLast, taken from the single endpoint slot. In Composite the list
// exists and the effect goes in front of its classes.
const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {"LegacyOnly", true, {{kLegacyPostMixSlot, {kStandard}}}, kLegacyPostMixSlot, {kOurs}, "", true},
      {"LegacyWithDriverClass", true, {{kLegacyPreMixSlot, {kStandard}}, {kLegacyPostMixSlot, {kDriverClass}}},
       kLegacyPostMixSlot, {kOurs}, "{11111111-2222-3333-4444-555555555555}", true},
      {"StreamModeEndpoint", true,
       {{kLegacyPostMixSlot, {kStandard}}, {kStreamSlot, {kStandard}}, {kModeSlot, {kStandard}},
        {kEndpointSlot, {kDriverLast}}},
       kEndpointListSlot, {kOurs, kDriverLast}, "", true},
      {"Composite", true,
       {{kEndpointSlot, {kDriverClass}},
        {kStreamListSlot, {kStandard}, true},
        {kModeListSlot, {kStandard}, true},
        {kEndpointListSlot, {kDriverClass, kDriverLast}, true}},
       kEndpointListSlot, {kOurs, kDriverClass, kDriverLast}, "", true},
      {"EnhancementsDisabled", true, {{kLegacyPostMixSlot, {kStandard}}, {0, {}}}, kLegacyPostMixSlot, {kOurs}, "",
       false},
      {"NoFxProperties", false, {}, kLegacyPostMixSlot, {kOurs}, "", true},
  };
  return layouts;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

// Used both to write a layout and to compute the value expected after install, so the two cannot
// drift apart. A single class becomes a plain string unless `list` is set: {kStreamListSlot,
// {kStandard}, true} gives a multi-string with one entry.
StoredValue SlotValue(const FxValue& value) {
  if (value.slot == 0) return DwordValue(1);
  return value.list || value.classes.size() > 1 ? MultiStringValue(value.classes) : StringValue(value.classes.front());
}

class EndpointInstallTest : public ::testing::TestWithParam<Layout> {
 protected:
  // Rights are narrowed last, once the keys and values are in place, so that the limits apply to
  // the code under test and not to this preparation.
  void SetUp() override {
    platform::registry::Reset();
    platform::testing::SetBackupRestorePrivilegesHeld(true);
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kEndpoint));
    const Layout& layout = GetParam();
    if (layout.fxProperties) {
      SystemKey fx(EndpointFxPropertiesKeyPath(kEndpoint));
      fx.Create();
      fx.Set(kSpeakerModeValue.Wide(), DwordValue(0));
      for (const FxValue& value : layout.values) {
        fx.Set(value.slot == 0 ? WideString(kDisableEnhancementsValue.Wide()) : SlotValueName(value.slot), SlotValue(value));
      }
    }
    // As Windows keeps them: administrators may read and set values, not make or delete keys.
    ASSERT_TRUE(platform::testing::RestrictRegistryKey(HKEY_LOCAL_MACHINE, EndpointKeyPath(kEndpoint).c_str(),
                                                       KEY_READ | KEY_SET_VALUE));
    // NoFxProperties has no such key to restrict. There the limit on the endpoint key matters: it
    // lacks the right to create subkeys, so making FxProperties takes the privileges.
    if (layout.fxProperties) {
      ASSERT_TRUE(platform::testing::RestrictRegistryKey(HKEY_LOCAL_MACHINE,
                                                         EndpointFxPropertiesKeyPath(kEndpoint).c_str(),
                                                         KEY_READ | KEY_SET_VALUE));
    }
  }
  // The refusal test ends with the privileges not held; they are given back here so that the state
  // does not leak into the next test.
  void TearDown() override {
    platform::testing::SetBackupRestorePrivilegesHeld(true);
    platform::registry::Reset();
  }
};

TEST_P(EndpointInstallTest, InstallPutsTheEffectWhereTheEngineLoadsItAndUninstallRestoresEverything) {
  const Layout& layout = GetParam();
  const std::string before = platform::registry::ExportText();

  InstallEffect(kEndpoint, false);
  const EndpointEffects installed = ReadEndpointEffects(kEndpoint);
  EXPECT_EQ(installed.SlotsNaming(kEffectClsid), std::vector<int>{layout.expectedSlot});
  EXPECT_EQ(installed.Slot(layout.expectedSlot).classes, layout.expectedList);
  // With EnhancementsDisabled the class is in its slot but must not load, since a plain install
  // leaves the disabling value alone.
  EXPECT_EQ(installed.EngineLoads(kEffectClsid), layout.loadsWithoutFlag);
  EXPECT_EQ(installed.enhancementsDisabled, !layout.loadsWithoutFlag);
  EXPECT_FALSE(platform::testing::BackupRestorePrivilegesEnabled());  // enabled only for the calls that need them
  const InstallRecord record = ReadInstallRecord(kEndpoint);
  EXPECT_EQ(record.slot, layout.expectedSlot);
  // A record without a wrapped class compares equal to the row's empty string.
  EXPECT_EQ(record.wrapped.value_or(WideString()), platform::Utf8ToUtf16(layout.wrapped));
  EXPECT_EQ(record.createdKey, !layout.fxProperties);
  // The single slots stay as the driver left them.
  for (const FxValue& value : layout.values) {
    // Slot 0 stands for the disabling value, and the expected slot is the one install rewrites, so
    // both are skipped.
    if (value.slot != 0 && value.slot != layout.expectedSlot) {
      EXPECT_EQ(installed.Slot(value.slot).stored, SlotValue(value)) << SlotName(value.slot);
    }
  }

  // A second install changes nothing, and keeps the first record.
  const std::string once = platform::registry::ExportText();
  InstallEffect(kEndpoint, false);
  EXPECT_EQ(platform::registry::ExportText(), once);

  // Passing true also lifts the disabling value, so EnhancementsDisabled now loads too. The
  // uninstall below has to bring that value back for the texts to match.
  InstallEffect(kEndpoint, true);
  EXPECT_TRUE(ReadEndpointEffects(kEndpoint).EngineLoads(kEffectClsid));

  UninstallEffect(kEndpoint);
  EXPECT_EQ(platform::registry::ExportText(), before);
  // The first uninstall left nothing to undo, so a repeat must be reported and not pass silently.
  EXPECT_THROW(UninstallEffect(kEndpoint), Failure);
}

TEST_P(EndpointInstallTest, AnInstallRefusedAtAnyWriteLeavesTheMachineAsItWas) {
  // Without the privileges a refused write cannot be retried: whichever write fails, install
  // reports it and undoes what it had done.
  platform::testing::SetBackupRestorePrivilegesHeld(false);
  const std::string before = platform::registry::ExportText();
  bool completed = false;
  // Each pass refuses a later write, until install needs fewer than `nth` writes and completes.
  // The bound ends the loop for NoFxProperties, where making the key is refused on each pass, so
  // it runs up to 39 with `completed` still false.
  for (long nth = 1; !completed && nth < 40; ++nth) {
    platform::testing::FailRegistryValueWrite(nth);
    try {
      InstallEffect(kEndpoint, true);
      completed = true;
      // Disarms the pending refusal, which the completed install never reached; otherwise it could
      // strike a write made by the uninstall.
      platform::testing::FailRegistryValueWrite(0);
      UninstallEffect(kEndpoint);
    } catch (const Failure&) {
    }
    platform::testing::FailRegistryValueWrite(0);
    // Stops at the first difference, because the next pass relies on starting from the same state.
    ASSERT_EQ(platform::registry::ExportText(), before) << "write " << nth << " refused";
  }
  // Only where no key has to be made does some install get through without the privileges.
  EXPECT_EQ(completed, GetParam().fxProperties);
}

// The row's name becomes the test's suffix, so it must be unique and made of characters GoogleTest
// accepts in names.
INSTANTIATE_TEST_SUITE_P(Layouts, EndpointInstallTest, ::testing::ValuesIn(Layouts()),
                         [](const ::testing::TestParamInfo<Layout>& info) { return info.param.name; });

// Values accumulate on one key, and the effects are read again after each change.
TEST(EndpointEffectsTest, TheLegacyPairIsIgnoredOnceNewerSlotsAreDeclaredAndListsWinOverSingleSlots) {
  platform::registry::Reset();
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kEndpoint));
  SystemKey fx(EndpointFxPropertiesKeyPath(kEndpoint));
  fx.Create();
  fx.Set(SlotValueName(kLegacyPostMixSlot), StringValue(kOurs));
  EXPECT_TRUE(ReadEndpointEffects(kEndpoint).EngineLoads(kEffectClsid));
  EXPECT_EQ(ReadEndpointEffects(kEndpoint).InstallSlot(), kLegacyPostMixSlot);
  // The mode slot names a different class, yet its mere presence switches off the legacy pair and
  // moves the install target to the endpoint list.
  fx.Set(SlotValueName(kModeSlot), StringValue(kStandard));
  EndpointEffects effects = ReadEndpointEffects(kEndpoint);
  EXPECT_FALSE(effects.EngineLoads(kEffectClsid));
  EXPECT_FALSE(effects.Slot(kLegacyPostMixSlot).honoured);
  EXPECT_EQ(effects.InstallSlot(), kEndpointListSlot);
  fx.Set(SlotValueName(kEndpointSlot), StringValue(kOurs));
  EXPECT_TRUE(ReadEndpointEffects(kEndpoint).EngineLoads(kEffectClsid));
  // The single endpoint slot still names the effect, but the list beside it does not, and the list
  // decides.
  fx.Set(SlotValueName(kEndpointListSlot), MultiStringValue({kDriverLast}));
  effects = ReadEndpointEffects(kEndpoint);
  EXPECT_FALSE(effects.EngineLoads(kEffectClsid));
  EXPECT_FALSE(effects.Slot(kEndpointSlot).honoured);
  EXPECT_TRUE(effects.Slot(kEndpointListSlot).honoured);
  // The flag in the endpoint's own store counts as well.
  fx.Set(SlotValueName(kEndpointListSlot), MultiStringValue({kOurs, kDriverLast}));
  EXPECT_TRUE(ReadEndpointEffects(kEndpoint).EngineLoads(kEffectClsid));
  // The same value name as in FxProperties, written under the endpoint's Properties key instead.
  SystemKey(EndpointPropertiesKeyPath(kEndpoint)).Set(kDisableEnhancementsValue.Wide(), DwordValue(1));
  EXPECT_FALSE(ReadEndpointEffects(kEndpoint).EngineLoads(kEffectClsid));
  platform::registry::Reset();
}

// Starts with an unrestricted endpoint that has no FxProperties values written; each test narrows
// the key it is about.
class SystemKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    platform::testing::SetBackupRestorePrivilegesHeld(true);
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kEndpoint));
  }
  void TearDown() override {
    platform::testing::SetBackupRestorePrivilegesHeld(true);
    platform::registry::Reset();
  }
  static bool Restrict(const WideString& path, REGSAM granted) {
    return platform::testing::RestrictRegistryKey(HKEY_LOCAL_MACHINE, path.c_str(), granted);
  }
};

TEST_F(SystemKeyTest, ValuesAreSetWithTheRightsAdministratorsHaveWithoutAnyPrivilege) {
  SystemKey(EndpointFxPropertiesKeyPath(kEndpoint)).Create();
  ASSERT_TRUE(Restrict(EndpointFxPropertiesKeyPath(kEndpoint), KEY_READ | KEY_SET_VALUE));
  // With the privileges gone, the Set below can succeed only through the rights granted on the key
  // itself.
  platform::testing::SetBackupRestorePrivilegesHeld(false);
  HKEY asked = nullptr;
  // What a request for write access in general meets.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpoint).c_str(), 0, KEY_READ | KEY_WRITE,
                          &asked),
            ERROR_ACCESS_DENIED);
  // KEY_WRITE above was denied because it includes creating subkeys, which the key does not grant.
  // Set must therefore ask for less than general write access.
  SystemKey(EndpointFxPropertiesKeyPath(kEndpoint)).Set(kSpeakerModeValue.Wide(), DwordValue(1));
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpoint), kSpeakerModeValue.Wide()), 1u);
}

TEST_F(SystemKeyTest, AKeyMadeOrAValueRefusedGoesThroughTheBackupAndRestorePrivileges) {
  ASSERT_TRUE(Restrict(EndpointKeyPath(kEndpoint), KEY_READ));
  SystemKey fx(EndpointFxPropertiesKeyPath(kEndpoint));
  EXPECT_TRUE(fx.Create());
  fx.Set(kSpeakerModeValue.Wide(), DwordValue(1));  // the new key inherits the read-only list
  EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpoint), kSpeakerModeValue.Wide()), 1u);
  EXPECT_FALSE(platform::testing::BackupRestorePrivilegesEnabled());
  // Setting an empty StoredValue removes the value, which leaves the key empty so that
  // DeleteIfEmpty can delete it.
  fx.Set(kSpeakerModeValue.Wide(), StoredValue());
  EXPECT_TRUE(fx.DeleteIfEmpty());
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpoint)));
}

TEST_F(SystemKeyTest, WithoutThePrivilegesTheRefusalSaysToRunAsAdministratorAndNothingChanges) {
  ASSERT_TRUE(Restrict(EndpointKeyPath(kEndpoint), KEY_READ));
  platform::testing::SetBackupRestorePrivilegesHeld(false);
  const std::string before = platform::registry::ExportText();
  try {
    InstallEffect(kEndpoint, false);
    // ADD_FAILURE records the failure without throwing, so the handler below is not entered and
    // the final comparison still runs.
    ADD_FAILURE() << "install wrote a key the process may not make";
  } catch (const Failure& failure) {
    // The message has to carry both the advice and the key concerned, so that a user can tell what
    // was refused.
    EXPECT_NE(std::string(failure.what()).find("Run as administrator"), std::string::npos) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("FxProperties"), std::string::npos) << failure.what();
  }
  EXPECT_EQ(platform::registry::ExportText(), before);
}

}  // namespace
}  // namespace tarvok
