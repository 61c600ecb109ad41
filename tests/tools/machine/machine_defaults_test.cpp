// What `tarvok machine get` says an unset setting reads as is what the effect takes: for every
// value the tool knows, the effect's settings reader and endpoint value watchers see the same on a
// machine where the value is absent as on one where it holds the number the tool named.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"
#include "apo/settings/registry_layout.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

const WideString kEndpoint = platform::Utf8ToUtf16(kTestEndpoint);

// One active render endpoint whose effect property store is empty, and no settings key.
std::string EmptyMachineText() {
  const auto key = [](const WideString& path) { return "[HKEY_LOCAL_MACHINE\\" + platform::Utf16ToUtf8(path) + "]\n"; };
  return "Windows Registry Editor Version 5.00\n\n" + key(EndpointKeyPath(kEndpoint)) + "\"" + kEndpointStateValue.Text() +
         "\"=dword:00000001\n\n" + key(EndpointPropertiesKeyPath(kEndpoint)) +
         "\"{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4\"=\"" + kTestEndpoint + "\"\n\n" +
         key(EndpointFxPropertiesKeyPath(kEndpoint));
}

class Flag : public EndpointFlagListener {
 public:
  void OnFlagChanged(bool value) override { flag = value ? 1 : 0; }
  int flag = -1;  // -1: not reported
};

// What the effect's own readers take from this process's registry.
struct EffectView {
  bool enabled, threeD, autoVolume, monitoringDisabled;
  int32_t soundTarget;
  int speakerModeNotAllowed, bypassRequested;  // the flags the value watchers report

  bool operator==(const EffectView&) const = default;
};

EffectView ReadAsTheEffect() {
  SettingsRecord record;
  EffectSettings settings(nullptr, record);
  Flag speakerMode;
  Flag bypass;
  SpeakerModeWatcher speakerModeWatcher(&speakerMode);
  BypassRequestWatcher bypassWatcher(&bypass);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(kEndpoint).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  speakerModeWatcher.OnKeyChanged(key);
  bypassWatcher.OnKeyChanged(key);
  RegCloseKey(key);
  return {record.enabled, record.threeDEnabled, record.autoVolumeEnabled, record.disableSpeakerModeMonitoring,
          record.soundTarget, speakerMode.flag, bypass.flag};
}

void LoadIntoThisProcess(const std::string& text) {
  platform::registry::Reset();
  platform::registry::ImportError error;
  ASSERT_TRUE(platform::registry::ImportText(text, &error)) << error.message;
}

void WriteDword(const WideString& path, const WCHAR* name, DWORD value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The number an absent value reads as, from the words machine get gives it.
DWORD ClaimedNumber(const std::string& meaning) {
  for (const std::string prefix : {"reads as ", "target curve "}) {
    if (meaning.rfind(prefix, 0) == 0) return static_cast<DWORD>(std::stol(meaning.substr(prefix.size())));
  }
  EXPECT_EQ(meaning, "a flat target curve");
  return 0xFFFFFFFFu;  // -1, which every reader takes as no curve
}

class MachineDefaultsTest : public ToolTest {
 protected:
  void TearDown() override {
    platform::registry::Reset();
    ToolTest::TearDown();
  }
};

TEST_F(MachineDefaultsTest, WhatAnUnsetSettingReadsAsIsWhatTheEffectTakes) {
  const std::string machine = folder / "empty.reg";
  WriteText(machine, EmptyMachineText());
  const ToolResult got = RunTool({"machine", "get", machine});
  ASSERT_EQ(got.exitCode, 0) << got.err;

  // "NAME not set (MEANING)" for each value.
  std::map<std::string, std::string> meanings;
  std::istringstream lines(got.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t notSet = line.find(" not set (");
    ASSERT_NE(notSet, std::string::npos) << line;
    ASSERT_EQ(line.back(), ')') << line;
    meanings[line.substr(0, notSet)] = line.substr(notSet + 10, line.size() - notSet - 11);
  }
  // The tool lists every setting of the layout, and the endpoint's two values.
  for (const SettingLayout* setting : kSettingsInReadOrder) EXPECT_EQ(meanings.count(setting->name.Text()), 1u);
  ASSERT_EQ(meanings.size(), std::size(kSettingsInReadOrder) + 2);

  LoadIntoThisProcess(EmptyMachineText());
  const EffectView absent = ReadAsTheEffect();
  // The effect starts from the layout's defaults; an absent speaker mode does not allow processing.
  EXPECT_EQ(absent.enabled, SwitchDefault(kEnabledSetting));
  EXPECT_EQ(absent.soundTarget, SoundTargetDefault());
  EXPECT_EQ(absent.speakerModeNotAllowed, 1);
  EXPECT_EQ(absent.bypassRequested, 0);

  for (const auto& [name, meaning] : meanings) {
    SCOPED_TRACE(name + " not set (" + meaning + ")");
    const DWORD claimed = ClaimedNumber(meaning);
    LoadIntoThisProcess(EmptyMachineText());
    if (name == "SpeakerMode" || name == "BypassRequest") {
      WriteDword(EndpointFxPropertiesKeyPath(kEndpoint),
                 (name == "SpeakerMode" ? kSpeakerModeValue : kBypassRequestValue).Wide(), claimed);
    } else {
      WriteDword(kSettingsKeyPath.Wide(), platform::Utf8ToUtf16(name).c_str(), claimed);
    }
    EXPECT_TRUE(ReadAsTheEffect() == absent);
  }
}

}  // namespace
}  // namespace tarvok::testing
