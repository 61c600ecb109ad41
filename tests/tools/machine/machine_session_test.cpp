// The machine a command plays on, as the session opens it without the module: which machine ends
// up in the process's registry, what messages call it, which endpoint is chosen, and the errors
// that name the machine.
#include "tools/machine/machine_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio_engine/failure.h"
#include "audio_engine/machine_builder.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "tools/machine/default_machine.h"
#include "tools/machine/installed_preset.h"

namespace tarvok {
namespace {

// A second endpoint beside the default machine's, the first one in the file being inactive.
constexpr const WCHAR* kOtherEndpoint = WIDE("{0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F}");

class MachineSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tarvok-session-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    // A machine file of one endpoint and no preset: not the default machine.
    platform::registry::Reset();
    ASSERT_TRUE(AddEndpoint(kOtherEndpoint, 1, 0));
    file = (folder / "room.reg").string();
    std::ofstream(file, std::ios::binary) << platform::registry::ExportText();
    platform::registry::Reset();
  }
  void TearDown() override {
    platform::registry::Reset();
    std::filesystem::remove_all(folder);
  }

  std::filesystem::path folder;
  std::string file;
};

TEST_F(MachineSessionTest, NoFileIsTheDefaultMachineWithItsPreset) {
  const MachineSession machine(MachineRequest{"", "", "", false});
  EXPECT_EQ(machine.Name(), "default machine");
  EXPECT_EQ(machine.Endpoint(), WideString(kDefaultEndpointGuid));
  EXPECT_TRUE(FindInstalledPreset(machine.Endpoint()).found);
  EXPECT_EQ(machine.WisdomWarning(), "");
}

TEST_F(MachineSessionTest, AFileReplacesTheRegistryAndNamesTheMachine) {
  {
    const MachineSession first(MachineRequest{"", "", "", false});  // the default machine, then the file
  }
  const MachineSession machine(MachineRequest{file, "", "", false});
  EXPECT_EQ(machine.Name(), file);
  EXPECT_EQ(machine.Endpoint(), WideString(kOtherEndpoint));
  // Nothing of the default machine is left: the file installs no preset.
  EXPECT_FALSE(FindInstalledPreset(machine.Endpoint()).found);
}

TEST_F(MachineSessionTest, TheRequestedEndpointIsFoundAsTheRegistrySpellsIt) {
  const MachineSession machine(MachineRequest{file, "0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f", "", false});
  EXPECT_EQ(machine.Endpoint(), WideString(kOtherEndpoint));
}

// Each failure names the machine (or the file that is not there) in its message.
struct Refusal {
  const char* name;
  bool missingFile;
  const char* endpoint;
  const char* says;
};

class MachineSessionRefusal : public MachineSessionTest, public testing::WithParamInterface<Refusal> {};

TEST_P(MachineSessionRefusal, FailsNamingTheMachine) {
  const Refusal& refusal = GetParam();
  const std::string path = refusal.missingFile ? (folder / "missing.reg").string() : file;
  try {
    const MachineSession machine(MachineRequest{path, refusal.endpoint, "", false});
    FAIL() << "opened " << path;
  } catch (const Failure& failure) {
    const std::string message = failure.what();
    EXPECT_EQ(message.rfind(path, 0), 0u) << message;
    EXPECT_NE(message.find(refusal.says), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, MachineSessionRefusal,
                         testing::Values(Refusal{"UnknownEndpoint", false, "{6D3A52E1-7C0B-4F19-9E2A-38B5C4D7E061}",
                                                 "no render endpoint {6D3A52E1-7C0B-4F19-9E2A-38B5C4D7E061}"},
                                         Refusal{"MissingFile", true, "", ""}),
                         [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvok
