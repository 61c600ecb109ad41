// The output does not depend on how the stream is cut into buffers: the same input with the
// same change times gives the same samples for buffers of 1 to 4096 frames, through changes
// that end fades mid-buffer, a change during a running fade, and slots reused after them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

constexpr UINT32 kChannels = 2;
constexpr UINT32 kLength = 56000;

struct Change {
  UINT32 frame;
  std::function<void(ProcessingEngine&)> apply;
};

void SetSettings(ProcessingEngine& engine, const std::vector<SettingValue>& values) {
  WriteSettings(values);
  ApplySettingsKey(engine);
}

std::vector<float> Noise(UINT32 frames) {
  std::vector<float> x(static_cast<size_t>(frames) * kChannels);
  uint32_t seed = 11;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.4f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

// The whole input through a new engine in buffers of at most `frames` frames, a new buffer
// starting at each change, as the tool cuts them.
std::vector<float> Render(FakeHost& host, const std::vector<float>& input, const std::vector<Change>& changes,
                          UINT32 frames) {
  platform::registry::Reset();
  EngineHolder engine(&host);
  SetupWithoutSettingsWatcher(*engine, WIDE(""), {{WIDE("TarvokEnabled"), 1},
                                                  {WIDE("Tarvok3dEnabled"), 1},
                                                  {WIDE("TarvokAutoVolumeEnabled"), 1},
                                                  {WIDE("DisableSpeakerModeMonitoring"), 0}});
  EXPECT_EQ(LockStream(*engine, host, kChannels, frames), S_OK);
  std::vector<float> output;
  output.reserve(input.size());
  size_t next = 0;
  for (UINT32 at = 0; at < kLength;) {
    while (next < changes.size() && changes[next].frame == at) changes[next++].apply(*engine);
    const UINT32 end = std::min({at + frames, kLength, next < changes.size() ? changes[next].frame : kLength});
    const std::vector<float> part =
        RunBuffer(*engine, {input.begin() + at * kChannels, input.begin() + end * kChannels}, kChannels);
    output.insert(output.end(), part.begin(), part.end());
    at = end;
  }
  return output;
}

TEST(EngineBufferSplitTest, OutputIsTheSameForEveryBufferSize) {
  FakeHost host;
  host.preset = MakePreset({{48000, Taps({{0, 0.5}, {200, 0.25}, {1023, 0.125}})}},
                           {{48000, Taps({{3, 0.5}, {700, -0.25}})}});
  const std::vector<Change> changes = {
      {4000, [](ProcessingEngine& e) { ReportBypassRequest(e, true); }},
      // The fade into bypass ends at 12191, inside a buffer for most sizes; the slot it left
      // is built again here.
      {14000, [](ProcessingEngine& e) { ReportBypassRequest(e, false); }},
      // During that fade: it is cut short here.
      {16000, [](ProcessingEngine& e) { SetSettings(e, {{WIDE("Tarvok3dEnabled"), 0}}); }},
      {26000, [](ProcessingEngine& e) { SetSettings(e, {{WIDE("TarvokAutoVolumeEnabled"), 0}}); }},
      {36000, [](ProcessingEngine& e) {
         SetSettings(e, {{WIDE("Tarvok3dEnabled"), 1}, {WIDE("TarvokAutoVolumeEnabled"), 1}});
       }},
      {46000, [](ProcessingEngine& e) { SetSettings(e, {{WIDE("3DSoundTarget"), 2}}); }},
  };
  const std::vector<float> input = Noise(kLength);
  const std::vector<float> reference = Render(host, input, changes, 4096);
  ASSERT_EQ(reference.size(), input.size());
  for (const UINT32 frames : {1u, 7u, 64u, 480u}) {
    SCOPED_TRACE(frames);
    const std::vector<float> got = Render(host, input, changes, frames);
    ASSERT_EQ(got.size(), reference.size());
    size_t differing = 0;
    double largest = 0.0;
    size_t first = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == reference[i]) continue;
      ++differing;
      largest = std::max(largest, std::fabs(static_cast<double>(got[i]) - reference[i]));
      first = std::min(first, i / kChannels);
    }
    EXPECT_EQ(differing, 0u) << "largest difference " << largest << " from frame " << first;
  }
}

}  // namespace
