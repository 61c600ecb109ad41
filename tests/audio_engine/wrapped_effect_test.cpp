// The processing object the effect wraps, as the audio engine sees it through a render: the
// system's standard effect without an install record, the driver's class a record names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "audio_engine/effect_module.h"
#include "audio_engine/emulated_stream.h"
#include "audio_engine/endpoint_effects.h"
#include "audio_engine/endpoint_install.h"
#include "audio_engine/machine_builder.h"
#include "audio_engine/registry_access.h"
#include "platform/testing.h"

namespace tarvok {
namespace {

const WideString kEndpoint = WIDE("{7E1F0A11-0000-4000-8000-00000000C002}");
// The test driver effect's class (tests/support/driver_effect), which multiplies by 0.5.
const WideString kDriverClass = WIDE("{5D1A7C3E-8B24-4F60-9E17-3C2B8A6D4F01}");
constexpr uint32_t kFrames = 256;
constexpr int kLatency = 64;  // the effect's own processing is switched off: a delay only

struct Case {
  const char* name;
  const char* recorded;   // WrappedEffect of the record, or null for no record
  float gain;             // what the wrapped object does to the signal
  long standardCreated;   // standard effects made
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WrappedEffectTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    platform::testing::ResetStandardEffect();
    EffectModule(TARVOK_MODULE_PATH).Register();
    const ModuleExports driver = LoadModuleExports(TARVOK_DRIVER_EFFECT_PATH);
    ASSERT_NE(driver.registerServer, nullptr) << driver.loadError;
    ASSERT_EQ(driver.registerServer(), S_OK);
    ASSERT_TRUE(AddEndpoint(kEndpoint, 1, 0));
    SettingsValues settings;
    settings.enabled = 0;
    WriteSettings(settings);
  }
  void TearDown() override {
    platform::testing::ResetStandardEffect();
    platform::registry::Reset();
  }
};

TEST_P(WrappedEffectTest, TheRecordedClassRunsInPlaceOfTheStandardEffect) {
  const Case& c = GetParam();
  if (c.recorded != nullptr) {
    RegistryKey record = RegistryKey::CreateForWriting(HKEY_LOCAL_MACHINE, InstallRecordKeyPath(kEndpoint));
    const StoredValue value = StringValue(platform::Utf8ToUtf16(c.recorded));
    ASSERT_EQ(RegSetValueExW(record.Get(), kRecordWrappedEffectValue.Wide(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
  }
  EmulatedStream stream(kEndpoint);
  stream.Negotiate(2, 48000, true, 32);
  stream.Lock(kFrames, false);
  for (uint32_t i = 0; i < kFrames * 2; ++i) stream.Input()[i] = 0.25f + 0.001f * static_cast<float>(i);
  const float* output = stream.Process(kFrames);
  for (uint32_t i = kLatency * 2; i < kFrames * 2; ++i) {
    ASSERT_FLOAT_EQ(output[i], c.gain * (0.25f + 0.001f * static_cast<float>(i - kLatency * 2))) << "sample " << i;
  }
  stream.Unlock();
  EXPECT_EQ(platform::testing::GetStandardEffectCalls().created, c.standardCreated);
}

INSTANTIATE_TEST_SUITE_P(
    Records, WrappedEffectTest,
    ::testing::Values(Case{"NoRecord", nullptr, 1.0f, 1},
                      Case{"DriverClass", "{5D1A7C3E-8B24-4F60-9E17-3C2B8A6D4F01}", 0.5f, 0},
                      // A class that cannot be made is dropped, as a failing standard effect is.
                      Case{"UnregisteredClass", "{00000000-1111-2222-3333-444444444444}", 1.0f, 0},
                      Case{"NoClassInTheRecord", "not a class", 1.0f, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvok
