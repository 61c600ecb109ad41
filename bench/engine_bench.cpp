// Cost of the engine's per-buffer chain at 48000 frames per second, stereo, 480-frame buffers
// with every stage on (steady and during a cross-fade), and the cost of one slot build with
// and without the 3D switch (which adds the target curve and the minimum-phase synthesis).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "apo/engine/chain/preset_slot.h"
#include "apo/engine/control/processing_engine.h"
#include "apo/settings/preset.h"
#include "apo/settings/preset_writer.h"
#include "audio_engine/machine_builder.h"
#include "platform/audio_engine.h"
#include "platform/registry.h"

namespace {

constexpr UINT32 kRate = 48000;
constexpr UINT32 kChannels = 2;
constexpr UINT32 kFrames = 480;
constexpr int kBuffersInAFade = 17;  // 17 x 480 = 8160 frames, all inside the 8191-frame fade

// A measured-looking filter: a decaying, ringing response of 1024 taps.
std::vector<int32_t> RoomFilter(unsigned seed) {
  std::minstd_rand random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<int32_t> taps(1024);
  for (int i = 0; i < 1024; ++i) {
    const double envelope = std::exp(-i / 90.0);
    taps[i] = static_cast<int32_t>((i == 0 ? 0.7 : 0.0) * 4194304.0 +
                                   0.08 * envelope * noise(random) * 4194304.0);
  }
  return taps;
}

// An engine set up and locked for the stream, in real-time memory as the effect holds it.
class Bench {
 public:
  explicit Bench(bool threeD) {
    platform::registry::Reset();
    tarvok::WriteSettings({.threeD = threeD ? 1u : 0u, .soundTarget = 1});
    PresetDescription description;
    for (uint8_t c = 0; c < 2; ++c) {
      ChannelDescription channel;
      channel.channel = c;
      channel.filters.push_back(MakeFilter(kRate, RoomFilter(c + 1)));
      description.channels.push_back(channel);
    }
    const std::vector<BYTE> bytes = WritePreset(description);
    preset.ParsePreset(bytes.data(), bytes.size());
    AERT_Allocate(sizeof(ProcessingEngine), &block);
    engine = new (block) ProcessingEngine(&preset);
    engine->OnOutputRateReported(kRate);
    engine->Setup(WIDE(""));
    engine->OnStreamLocked(StreamFormat{kRate, kChannels, kFrames});
    std::minstd_rand random(3);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    source.resize(kChannels * kFrames);
    for (float& s : source) s = sample(random);
    in.resize(source.size());
    out.resize(source.size());
  }
  ~Bench() {
    engine->~ProcessingEngine();
    AERT_Free(block);
  }

  void ProcessOne() {
    std::copy(source.begin(), source.end(), in.begin());
    engine->Process(out.data(), in.data(), kChannels, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  // Runs buffers until no fade is running, so the next build does not wait for one.
  void FinishFade() {
    while (engine->FadeCounter(engine->CurrentSlotIndex()) < PresetSlot::kFadeEnd) ProcessOne();
  }

  Preset preset;  // what the slot builds read
  void* block = nullptr;
  ProcessingEngine* engine = nullptr;
  std::vector<float> source, in, out;
};

void SetNsPerFrame(benchmark::State& state, double framesPerIteration) {
  state.counters["ns_per_frame"] = benchmark::Counter(
      framesPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProcessSteady(benchmark::State& state) {
  Bench bench(true);
  bench.FinishFade();
  for (auto _ : state) bench.ProcessOne();
  SetNsPerFrame(state, kFrames);
}
BENCHMARK(BM_ProcessSteady);

void BM_ProcessDuringFade(benchmark::State& state) {
  Bench bench(true);
  bench.FinishFade();
  for (auto _ : state) {
    state.PauseTiming();
    bench.FinishFade();
    bench.engine->OnSoundTargetChanged();  // a new slot with every stage on, fading in
    state.ResumeTiming();
    for (int b = 0; b < kBuffersInAFade; ++b) bench.ProcessOne();
  }
  SetNsPerFrame(state, kFrames * kBuffersInAFade);
}
BENCHMARK(BM_ProcessDuringFade);

void BM_SlotBuild(benchmark::State& state) {
  Bench bench(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    bench.FinishFade();
    state.ResumeTiming();
    bench.engine->OnSoundTargetChanged();  // always rebuilds
  }
}
// Each build is followed, untimed, by the buffers that end its fade; a fixed count keeps that
// untimed work bounded.
BENCHMARK(BM_SlotBuild)->ArgName("threeD")->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
