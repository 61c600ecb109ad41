// The whole effect as the audio engine runs it: the module loaded by path, the effect created
// with CoCreateInstance, initialised on an emulated endpoint, negotiated, locked in place, and
// driven with APOProcess in 480-frame buffers. Stereo and 8 channels at 44100, 48000 and 192000
// frames per second; all stages on, each stage alone, every stage but one, bypassed, and during
// a cross-fade.
//
// Figures: ns per frame (all channels of the frame together) and the real-time factor on one
// core, back to back and paced at real-time intervals (one call per buffer period).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/call_timing.h"
#include "bench/effect_harness.h"

namespace {

constexpr UINT32 kFrames = 480;  // buffer size of every call

struct Mode {
  const char* name;                     // figure label
  bench::EffectSettingsValues settings; // registry settings
  bool validPreset;                     // false: an invalid preset, so no convolution
};

// Convolution runs whenever the engine is not bypassed and the preset is valid; an invalid
// preset leaves the two stereo stages to run alone.
const Mode kModes[] = {
    {"all", {1, 1, 1, 2, 0}, true},
    {"convolution", {1, 0, 0, 2, 0}, true},
    {"3d", {1, 1, 0, 2, 0}, false},
    {"autovolume", {1, 0, 1, 2, 0}, false},
    {"bypassed", {0, 1, 1, 2, 0}, true},
    // Every stage but one: the difference to "all" is what that stage costs inside the effect.
    {"all_but_3d", {1, 0, 1, 2, 0}, true},
    {"all_but_autovolume", {1, 1, 0, 2, 0}, true},
};

std::string Open(bench::EffectInstance& effect, const Mode& mode, int channels, int rate) {
  std::string error;
  if (!bench::LoadModule(&error)) return error;
  if (!bench::BuildMachine(mode.settings, mode.validPreset)) return "the emulated machine could not be built";
  if (FAILED(effect.Create())) return "CoCreateInstance of the effect failed";
  if (FAILED(effect.Initialize())) return "Initialize failed";
  if (FAILED(effect.Open(static_cast<WORD>(channels), static_cast<DWORD>(rate), kFrames))) {
    return "format negotiation or LockForProcess failed";
  }
  return {};
}

void Report(benchmark::State& state, const bench::CallLog& log, int rate, const std::string& prefix = "") {
  double total = 0.0;
  for (int64_t d : log.Samples()) total += static_cast<double>(d);
  const double nsPerFrame = log.Samples().empty() ? 0.0 : total / static_cast<double>(log.Samples().size()) / kFrames;
  state.counters[prefix + "ns_per_frame"] = nsPerFrame;
  state.counters[prefix + "rt_factor"] = nsPerFrame > 0.0 ? 1e9 / rate / nsPerFrame : 0.0;
  log.Report(state, prefix);
}

// Steady cost of one configuration.
void BM_Effect(benchmark::State& state, Mode mode, int channels, int rate, bool paced) {
  bench::EffectInstance effect;
  if (std::string e = Open(effect, mode, channels, rate); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  bench::PeriodicSignal signal(channels);
  for (int i = 0; i < 200; ++i) {
    signal.Fill(effect.Buffer(), kFrames);
    effect.Process(kFrames);
  }
  const int64_t period = bench::PeriodNs(kFrames, rate);
  bench::CallLog log(paced ? static_cast<size_t>(state.max_iterations) : 1u << 20);
  int64_t next = bench::NowNs() + period;
  for (auto _ : state) {
    if (paced) {
      bench::SleepUntil(next);
      next += period;
    }
    signal.Fill(effect.Buffer(), kFrames);
    const int64_t t0 = bench::NowNs();
    effect.Process(kFrames);
    const int64_t d = bench::NowNs() - t0;
    benchmark::DoNotOptimize(effect.Buffer());
    state.SetIterationTime(static_cast<double>(d) * 1e-9);
    log.Add(d);
  }
  Report(state, log, rate);
}

// Cost during cross-fades between two configurations with every stage on (target curves 0 and
// 4 alternately), and the steady cost in the same run. A fade is found by the first output
// buffer that departs from the settled periodic output; that buffer and the next 17 cover the
// 8191 faded frames, during which both slot chains run.
void BM_Fade(benchmark::State& state, int channels, int rate, bool paced, int fades) {
  const Mode& mode = kModes[0];
  bench::EffectInstance effect;
  if (std::string e = Open(effect, mode, channels, rate); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  bench::PeriodicSignal signal(channels);
  bench::BufferChange change(size_t{kFrames} * channels);
  const int64_t period = bench::PeriodNs(kFrames, rate);
  int64_t next = bench::NowNs() + period;
  float lastChange = 0.0f;
  auto step = [&] {
    if (paced) {
      bench::SleepUntil(next);
      next += period;
    }
    signal.Fill(effect.Buffer(), kFrames);
    const int64_t t0 = bench::NowNs();
    effect.Process(kFrames);
    const int64_t d = bench::NowNs() - t0;
    lastChange = change.Next(effect.Buffer());
    return d;
  };
  constexpr int kFadeBuffers = (8191 + kFrames - 1) / kFrames + 1;  // 18: a partial last one too
  constexpr int kMargin = 40;  // buffers after a fade before calls count as steady again
  bench::CallLog fadeLog(static_cast<size_t>(fades) * kFadeBuffers);
  bench::CallLog steadyLog(1u << 20);
  float settledChange = 0.0f;
  DWORD target = 0;
  bool missed = false;
  for (auto _ : state) {
    for (int i = 0; i < 300; ++i) step();
    for (int f = 0; f < fades && !missed; ++f) {
      // A calm longer than the watcher's quiet period, so that the change is applied at once.
      const int64_t calmEnd = bench::NowNs() + (paced ? 450 : 300) * 1000000LL;
      int buffers = 0;
      while (bench::NowNs() < calmEnd || buffers < kMargin + 20) {
        const int64_t d = step();
        if (++buffers > kMargin) {
          steadyLog.Add(d);
          settledChange = std::max(settledChange, lastChange);
        }
      }
      target = target == 0 ? 4 : 0;
      bench::WriteSetting(kSoundTargetSetting.name.Wide(), target);
      const int64_t giveUp = bench::NowNs() + 5000000000LL;
      int64_t d = 0;
      do {
        d = step();
      } while (lastChange < bench::BufferChange::kSwitchThreshold && bench::NowNs() < giveUp);
      if (lastChange < bench::BufferChange::kSwitchThreshold) {
        missed = true;
        break;
      }
      fadeLog.Add(d);
      for (int i = 1; i < kFadeBuffers; ++i) fadeLog.Add(step());
    }
    double fadeTotal = 0.0;
    for (int64_t v : fadeLog.Samples()) fadeTotal += static_cast<double>(v);
    state.SetIterationTime(fadeTotal * 1e-9 / std::max<size_t>(1, fadeLog.Samples().size()));
  }
  if (missed) {
    state.SkipWithError("no slot switch was seen in the output within 5 s of a setting change");
    return;
  }
  Report(state, fadeLog, rate, "fade_");
  Report(state, steadyLog, rate, "steady_");
  state.counters["fade_ratio"] = state.counters["fade_ns_per_frame"].value / state.counters["steady_ns_per_frame"].value;
  state.counters["settled_change"] = settledChange;
  state.counters["fades"] = static_cast<double>(fades);
}

void RegisterAll() {
  for (bool paced : {false, true}) {
    const std::string kind = paced ? "effect_paced/" : "effect/";
    for (int channels : {2, 8}) {
      for (int rate : {44100, 48000, 192000}) {
        const std::string tail = "/ch" + std::to_string(channels) + "/r" + std::to_string(rate);
        for (const Mode& mode : kModes) {
          if (paced && std::string(mode.name).rfind("all_but_", 0) == 0) continue;  // steady figures only
          auto* b = benchmark::RegisterBenchmark((kind + mode.name + tail).c_str(), BM_Effect, mode, channels, rate, paced);
          b->UseManualTime();
          if (paced) b->Iterations(bench::PacedCalls(kFrames, rate, 1.0, 100));
        }
        if (!paced || rate == 48000) {
          benchmark::RegisterBenchmark((kind + "fade" + tail).c_str(), BM_Fade, channels, rate, paced, paced ? 4 : 10)
              ->Iterations(1)
              ->UseManualTime();
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
