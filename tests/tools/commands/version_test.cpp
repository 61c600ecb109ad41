// The tool and its render summary name the build's one version.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>

#include "tarvok_version.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

// Adds nothing to ToolTest; it gives these tests a suite name of their own.
class VersionTest : public ToolTest {};

TEST_F(VersionTest, VersionOptionPrintsTheBuildsVersion) {
  const ToolResult result = RunTool({"--version"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The macro is a string literal, joined to its neighbours at compile time, and the whole output
  // is compared.
  EXPECT_EQ(result.out, "tarvok " TARVOK_VERSION_TEXT "\n");
  EXPECT_EQ(result.err, "");
}

// Renders twice, since the summary has two forms: plain text, then JSON with --json, where the
// version is a quoted field.
TEST_F(VersionTest, RenderSummaryNamesTheSameVersion) {
  const std::string machine = MachineWithFilter({{0, 1.0f}}, {48000});
  ToolResult text;
  Render(machine, Noise(48000, 2, 4800, 0.25f), SF_FORMAT_FLOAT, {}, &text);
  EXPECT_NE(text.out.find("(version " TARVOK_VERSION_TEXT ")\n"), std::string::npos) << text.out;
  ToolResult json;
  Render(machine, Noise(48000, 2, 4800, 0.25f), SF_FORMAT_FLOAT, {"--json"}, &json);
  EXPECT_NE(json.out.find("\"version\": \"" TARVOK_VERSION_TEXT "\""), std::string::npos) << json.out;
}

}  // namespace
}  // namespace tarvok::testing
