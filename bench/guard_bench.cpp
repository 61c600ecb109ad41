// Cost of the engine's entry guard on ordinary audio: the gain loop that starts every buffer,
// as it was (gain and copy) and as it is (gain, copy and the largest magnitude), for a stereo
// 480-frame buffer and a wide 8 x 4096 one; and the whole chain on clean input and on buffers
// that each hold one NaN, which makes the engine start afresh every time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "apo/engine/chain/sample_guard.h"
#include "apo/engine/control/processing_engine.h"
#include "apo/settings/preset.h"
#include "apo/settings/preset_writer.h"
#include "audio_engine/machine_builder.h"
#include "platform/audio_engine.h"
#include "platform/registry.h"

namespace {

std::vector<float> Source(size_t samples) {
  std::minstd_rand random(5);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<float> x(samples);
  for (float& s : x) s = sample(random);
  return x;
}

// The loop without the guard.
__attribute__((noinline)) void GainPlain(const float* source, float* output, float* copy, size_t samples, float g) {
  for (size_t i = 0; i < samples; ++i) {
    const float v = static_cast<float>(static_cast<double>(source[i]) * g);
    output[i] = v;
    copy[i] = v;
  }
}

// The loop as the engine runs it.
__attribute__((noinline)) uint32_t GainGuarded(const float* source, float* output, float* copy, size_t samples,
                                               float g) {
  return static_cast<uint32_t>(sample_guard::GainIntoTwo(source, output, copy, samples, g));
}

void BM_Entry(benchmark::State& state, bool guarded) {
  const size_t samples = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  const std::vector<float> source = Source(samples);
  std::vector<float> output(samples), copy(samples);
  for (auto _ : state) {
    if (guarded) {
      benchmark::DoNotOptimize(GainGuarded(source.data(), output.data(), copy.data(), samples, 0.7f));
    } else {
      GainPlain(source.data(), output.data(), copy.data(), samples, 0.7f);
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::DoNotOptimize(copy.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every stage on, stereo, 480-frame buffers; `poisoned` puts one NaN in each buffer.
void BM_Chain(benchmark::State& state, bool poisoned) {
  constexpr UINT32 kChannels = 2;
  constexpr UINT32 kFrames = 480;
  platform::registry::Reset();
  tarvok::WriteSettings({});
  Preset preset;  // what the slot builds read
  PresetDescription description;
  std::minstd_rand random(9);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (uint8_t c = 0; c < 2; ++c) {
    std::vector<int32_t> taps(1024);
    for (int i = 0; i < 1024; ++i) {
      taps[i] = static_cast<int32_t>(((i == 0 ? 0.7 : 0.0) + 0.08 * std::exp(-i / 90.0) * noise(random)) * 4194304.0);
    }
    ChannelDescription channel;
    channel.channel = c;
    channel.filters.push_back(MakeFilter(48000, taps));
    description.channels.push_back(channel);
  }
  const std::vector<BYTE> bytes = WritePreset(description);
  preset.ParsePreset(bytes.data(), bytes.size());
  void* block = nullptr;
  AERT_Allocate(sizeof(ProcessingEngine), &block);
  ProcessingEngine* engine = new (block) ProcessingEngine(&preset);
  engine->OnOutputRateReported(48000);
  engine->Setup(WIDE(""));
  engine->OnStreamLocked(StreamFormat{48000, kChannels, kFrames});
  const std::vector<float> source = Source(kChannels * kFrames);
  std::vector<float> in(source.size()), out(source.size());
  for (int settle = 0; settle < 40; ++settle) {
    in = source;
    engine->Process(out.data(), in.data(), kChannels, kFrames);
  }
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), in.begin());
    if (poisoned) in[kChannels * 7] = std::numeric_limits<float>::quiet_NaN();
    engine->Process(out.data(), in.data(), kChannels, kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  engine->~ProcessingEngine();
  AERT_Free(block);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Entry, plain, false)->Name("guard/entry/plain")->Args({2, 480})->Args({8, 4096});
BENCHMARK_CAPTURE(BM_Entry, guarded, true)->Name("guard/entry/guarded")->Args({2, 480})->Args({8, 4096});
BENCHMARK_CAPTURE(BM_Chain, clean, false)->Name("guard/chain/clean");
BENCHMARK_CAPTURE(BM_Chain, one_nan_per_buffer, true)->Name("guard/chain/one_nan_per_buffer");

BENCHMARK_MAIN();
