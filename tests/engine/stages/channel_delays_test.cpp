// The delays of the channels that are not convolved: each delayed channel equals a delay line of
// the same length whatever the call sizes, the channels before `first` and past the ring's width
// pass untouched, and the ring lives in real-time memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "apo/engine/stages/channel_delays.h"
#include "apo/engine/stages/delay_line.h"
#include "platform/testing.h"

namespace {

struct DelaysCase {
  UINT32 ringChannels;    // width the ring was made for
  UINT32 streamChannels;  // width of the buffers
  UINT32 first;           // first delayed channel
  int32_t frames;         // delay
};

TEST(ChannelDelays, EachDelayedChannelIsADelayLineOthersPassUnchanged) {
  const DelaysCase cases[] = {{1, 1, 0, 64}, {2, 2, 2, 64}, {10, 10, 2, 64}, {10, 10, 0, 7},
                              {8, 10, 2, 64}, {16, 3, 1, 64}, {4096, 4096, 2, 64}};
  constexpr UINT32 kTotal = 700;
  for (const DelaysCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ringChannels << " ring, " << c.streamChannels << " stream, first "
                                    << c.first << ", " << c.frames << " frames");
    ChannelDelays* delays = nullptr;
    ASSERT_EQ(ChannelDelays::Create(c.ringChannels, c.frames, &delays), S_OK);
    delays->DelayFrom(c.first);
    std::vector<DelayLine> lines(c.streamChannels);
    for (DelayLine& line : lines) line.SetDelay(c.frames);
    std::vector<float> x(static_cast<size_t>(kTotal) * c.streamChannels);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 977) - 400.0f;
    std::vector<float> want = x;
    for (UINT32 f = 0; f < kTotal; ++f) {
      for (UINT32 ch = 0; ch < c.streamChannels; ++ch) {
        float& v = want[static_cast<size_t>(f) * c.streamChannels + ch];
        if (ch >= c.first && ch < c.ringChannels) v = lines[ch].Process(v);
      }
    }
    std::vector<float> got = x;
    UINT32 done = 0;
    for (UINT32 call = 0; done < kTotal; ++call) {
      const UINT32 n = std::min(kTotal - done, (call * 37) % 150);
      delays->Process(got.data() + static_cast<size_t>(done) * c.streamChannels, c.streamChannels, n);
      done += n;
    }
    EXPECT_EQ(got, want);
    // Reset makes it silent again.
    delays->Reset();
    std::vector<float> ones(static_cast<size_t>(c.streamChannels), 1.0f);
    delays->Process(ones.data(), c.streamChannels, 1);
    for (UINT32 ch = 0; ch < c.streamChannels; ++ch) {
      const bool delayed = ch >= c.first && ch < c.ringChannels;
      EXPECT_EQ(ones[ch], delayed ? 0.0f : 1.0f) << "channel " << ch;
    }
    ChannelDelays::Destroy(delays);
  }
}

TEST(ChannelDelays, RingComesFromRealtimeMemoryAndOversizeIsRefused) {
  const long live = platform::testing::LiveRealtimeBlocks();
  ChannelDelays* delays = nullptr;
  ASSERT_EQ(ChannelDelays::Create(8, 64, &delays), S_OK);
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live + 1);
  // The width is fixed when the ring is made: a wider stream needs a new ring.
  EXPECT_EQ(delays->Prepare(StageFormat{.sampleRate = 48000, .channels = 8}), Status::kOk);
  EXPECT_EQ(delays->Prepare(StageFormat{.sampleRate = 48000, .channels = 9}), Status::kInvalidArgument);
  ChannelDelays::Destroy(delays);
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live);

  delays = reinterpret_cast<ChannelDelays*>(1);
  EXPECT_EQ(ChannelDelays::Create(0x40000000u, 64, &delays), E_INVALIDARG);
  EXPECT_EQ(delays, nullptr);
  platform::testing::FailRealtimeAllocation(1);
  EXPECT_EQ(ChannelDelays::Create(8, 64, &delays), E_OUTOFMEMORY);
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live);
}

}  // namespace
