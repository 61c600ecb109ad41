// The stage report's preset: a later report of an unchanged installed preset shares the earlier
// report's parse (a stored preset can be large, and a render reports twice), and any change of the
// stored bytes or of where they are found is parsed afresh.
#include "tools/machine/stage_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_engine/machine_builder.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "tools/machine/installed_preset.h"
#include "tools/preset/example_preset.h"

namespace tarvok {
namespace {

constexpr const WCHAR* kEndpoint = WIDE("{0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F}");
const std::string kEndpointText = "{0B1C2D3E-4F50-4617-8829-3A4B5C6D7E8F}";

class StageReportTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    ASSERT_TRUE(AddEndpoint(kEndpoint, 1, 0));
    PlacePreset(ExamplePresetBytes(), kEndpointText, "");  // the endpoint's property
  }
  void TearDown() override { platform::registry::Reset(); }
};

TEST_F(StageReportTest, AnUnchangedPresetIsSharedWithTheEarlierReport) {
  const StageReport first = ReportStages(kEndpoint, 48000, 2);
  ASSERT_TRUE(first.PresetFound());
  ASSERT_TRUE(first.PresetValid());
  const StageReport later = ReportStages(kEndpoint, 48000, 2, &first);
  EXPECT_EQ(later.preset.get(), first.preset.get());
  EXPECT_EQ(later.Text(), first.Text());
}

TEST_F(StageReportTest, AChangedPresetIsParsedAgain) {
  const StageReport first = ReportStages(kEndpoint, 48000, 2);
  ASSERT_TRUE(first.PresetValid());

  // The same bytes found somewhere else: the stored value is looked at before the endpoint's.
  PlacePreset(ExamplePresetBytes(), "", "");
  const StageReport moved = ReportStages(kEndpoint, 48000, 2, &first);
  EXPECT_NE(moved.presetWhere, first.presetWhere);
  EXPECT_NE(moved.preset.get(), first.preset.get());

  // Other bytes in the same place: a preset cut short does not parse.
  std::vector<unsigned char> cut = ExamplePresetBytes();
  cut.resize(cut.size() / 2);
  PlacePreset(cut, "", "");
  const StageReport changed = ReportStages(kEndpoint, 48000, 2, &moved);
  EXPECT_EQ(changed.presetWhere, moved.presetWhere);
  EXPECT_NE(changed.preset.get(), moved.preset.get());
  EXPECT_FALSE(changed.PresetValid());
  EXPECT_NE(changed.Text(), moved.Text());
}

}  // namespace
}  // namespace tarvok
