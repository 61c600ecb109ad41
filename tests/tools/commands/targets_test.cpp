// tarvok targets: the curves as the effect's curve design holds them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "apo/dsp/target_curve.h"
#include "tests/tools/support/tool_fixture.h"

namespace tarvok::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character after each find, so overlapping matches count: "aa" is in "aaa"
// twice.
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(Targets, ListsEveryEnabledBandOfEveryTarget) {
  const ToolResult json = RunTool({"targets", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  int enabled = 0;
  // The expected numbers come from the effect's own table, so a changed band needs no edit here.
  for (int32_t target = 0; target < kTargetCount; ++target) {
    // The comma closes the number, so target 1 could not be matched by a 10.
    EXPECT_TRUE(Contains(json.out, "\"target\": " + std::to_string(target) + ",")) << json.out;
    for (const TargetBand& band : kTargetTable[target]) enabled += band.enabled ? 1 : 0;
  }
  // Counting this key counts bands only because no --rate is given: response points carry
  // "frequencyHz" too, and the next check makes sure there are none.
  EXPECT_EQ(Count(json.out, "\"frequencyHz\""), enabled);
  EXPECT_FALSE(Contains(json.out, "responseDb"));

  const ToolResult text = RunTool({"targets"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Target 4's first band, as the table has it.
  const TargetBand& band = kTargetTable[4][0];
  ASSERT_EQ(band.type, HighShelf);
  char line[64];
  // %+g writes the sign of a gain even when it is positive, 3 as "+3".
  std::snprintf(line, sizeof(line), "high shelf %g Hz %+g dB", band.frequencyHz, band.gainDb);
  EXPECT_TRUE(Contains(text.out.substr(text.out.find("target 4:")), line)) << text.out;
}

TEST(Targets, ResponseAtARateIsTheEffectsSummedCurve) {
  const ToolResult json = RunTool({"targets", "--rate", "22050", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // Only frequencies below the rate's Nyquist frequency.
  EXPECT_FALSE(Contains(json.out, "\"frequencyHz\": 16000"));
  // Half of 22050 is 11025 Hz, so 8000 is listed and 16000 is not.
  EXPECT_TRUE(Contains(json.out, "\"frequencyHz\": 8000"));

  std::vector<double> sum(kCurvePointCount), grid(kCurvePointCount), scratch(kCurvePointCount);
  // The curve works in these three buffers through pointers, so the vectors must outlive it.
  TargetCurve curve{sum.data(), grid.data(), scratch.data(), 0, -1};
  BuildTargetCurve(curve, 2, 22050);
  // Points lie 22050 / 16384 = 1.3458 Hz apart, so 1000 Hz is at 743.04, rounded to point 743.
  const double db = sum[static_cast<size_t>(std::lround(1000.0 / (22050.0 / 16384.0)))];
  char expected[80];
  // Rounded to two decimals; adding 0.0 turns a negative zero, as from -0.001, into a plain 0.
  std::snprintf(expected, sizeof(expected), "\"frequencyHz\": 1000,\n          \"db\": %.10g", std::round(db * 100.0) / 100.0 + 0.0);
  const std::string third = json.out.substr(json.out.find("\"target\": 2,"));
  EXPECT_TRUE(Contains(third.substr(0, third.find("\"target\": 3,")), expected)) << third;
}

TEST(Targets, RateOutOfRangeIsAUsageError) {
  for (const char* rate : {"500000", "0", "-5"}) {
    const ToolResult result = RunTool({"targets", "--rate", rate});
    EXPECT_EQ(result.exitCode, 2) << rate;
    EXPECT_TRUE(Contains(result.err, std::string("--rate ") + rate + ": must be 1 to 384000")) << result.err;
  }
}

}  // namespace
}  // namespace tarvok::testing
