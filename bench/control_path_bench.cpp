// Control-path costs of the effect, through the module as the audio engine uses it:
// - Initialize of the first effect in the process (FFTW has no wisdom yet) and of later ones;
// - LockForProcess, which builds the first slot at the stream's rate, with and without 3D sound;
// - the latency from a registry write of a setting to the new slot being current, over many
//   changes, each after a calm longer than the watcher's quiet period.
//
// The latency is read off the signal: the stream runs back to back on a periodic test signal,
// and the first output buffer that departs from the settled output is the first one the new
// slot fades in. The figure is the start of that call minus the time of the write, so it is
// exact to one call (about 0.1 ms here).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/call_timing.h"
#include "bench/effect_harness.h"

namespace {

constexpr UINT32 kFrames = 480;
constexpr int kRate = 48000;

int ChangeCount() {
  const char* text = std::getenv("TARVOK_BENCH_CHANGES");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 100;
}

std::string Prepare(const bench::EffectSettingsValues& settings) {
  std::string error;
  if (!bench::LoadModule(&error)) return error;
  if (!bench::BuildMachine(settings, true)) return "the emulated machine could not be built";
  return {};
}

// Initialize and first LockForProcess of the very first effect of this process.
void BM_FirstEffect(benchmark::State& state) {
  if (std::string e = Prepare({}); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  for (auto _ : state) {
    bench::EffectInstance effect;
    if (FAILED(effect.Create()) || FAILED(effect.Initialize()) || FAILED(effect.Open(2, kRate, kFrames))) {
      state.SkipWithError("the first effect could not be created, initialised and locked");
      return;
    }
    state.SetIterationTime(static_cast<double>(effect.InitializeNs()) * 1e-9);
    state.counters["initialize_ns"] = static_cast<double>(effect.InitializeNs());
    state.counters["lock_ns"] = static_cast<double>(effect.LockNs());
  }
}

// Initialize and first LockForProcess of later effects (one alive at a time).
void BM_LaterEffect(benchmark::State& state, bool threeD) {
  bench::EffectSettingsValues settings;
  settings.threeD = threeD ? 1 : 0;
  if (std::string e = Prepare(settings); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  bench::CallLog initLog(static_cast<size_t>(state.max_iterations));
  bench::CallLog lockLog(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    bench::EffectInstance effect;
    if (FAILED(effect.Create()) || FAILED(effect.Initialize()) || FAILED(effect.Open(2, kRate, kFrames))) {
      state.SkipWithError("an effect could not be created, initialised and locked");
      return;
    }
    state.SetIterationTime(static_cast<double>(effect.InitializeNs()) * 1e-9);
    initLog.Add(effect.InitializeNs());
    lockLog.Add(effect.LockNs());
  }
  state.counters["initialize_median_ns"] = bench::Quantile(initLog.Samples(), 0.5);
  state.counters["initialize_max_ns"] = bench::Quantile(initLog.Samples(), 1.0);
  state.counters["lock_median_ns"] = bench::Quantile(lockLog.Samples(), 0.5);
  state.counters["lock_max_ns"] = bench::Quantile(lockLog.Samples(), 1.0);
}

// Write-to-current latency of a setting that rebuilds the slot. `name` holds `first` in
// `settings` and alternates between `second` and `first`.
void BM_SettingLatency(benchmark::State& state, bench::EffectSettingsValues settings, const WCHAR* name,
                       DWORD first, DWORD second) {
  if (std::string e = Prepare(settings); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  bench::EffectInstance effect;
  if (FAILED(effect.Create()) || FAILED(effect.Initialize()) || FAILED(effect.Open(2, kRate, kFrames))) {
    state.SkipWithError("the effect could not be created, initialised and locked");
    return;
  }
  bench::PeriodicSignal signal(2);
  bench::BufferChange change(size_t{kFrames} * 2);
  float lastChange = 0.0f;
  auto step = [&] {
    signal.Fill(effect.Buffer(), kFrames);
    const int64_t t0 = bench::NowNs();
    effect.Process(kFrames);
    lastChange = change.Next(effect.Buffer());
    return t0;
  };
  const int changes = ChangeCount();
  bench::CallLog latencies(static_cast<size_t>(changes));
  int64_t callNs = 0;  // longest call seen while waiting: the resolution of the figure
  bool missed = false;
  DWORD value = first;
  for (auto _ : state) {
    for (int i = 0; i < changes && !missed; ++i) {
      const int64_t calmEnd = bench::NowNs() + 300 * 1000000LL;
      while (bench::NowNs() < calmEnd) step();
      value = value == first ? second : first;
      const int64_t written = bench::NowNs();
      bench::WriteSetting(name, value);
      const int64_t giveUp = written + 5000000000LL;
      int64_t start = 0;
      do {
        const int64_t previous = start;
        start = step();
        if (previous != 0) callNs = std::max(callNs, start - previous);
      } while (lastChange < bench::BufferChange::kSwitchThreshold && start < giveUp);
      if (lastChange < bench::BufferChange::kSwitchThreshold) {
        missed = true;
        break;
      }
      latencies.Add(start - written);
    }
    state.SetIterationTime(bench::Quantile(latencies.Samples(), 0.5) * 1e-9);
  }
  if (missed) {
    state.SkipWithError("no slot switch was seen in the output within 5 s of a setting change");
    return;
  }
  state.counters["latency_median_ns"] = bench::Quantile(latencies.Samples(), 0.5);
  state.counters["latency_p99_ns"] = bench::Quantile(latencies.Samples(), 0.99);
  state.counters["latency_max_ns"] = bench::Quantile(latencies.Samples(), 1.0);
  state.counters["latency_min_ns"] = bench::Quantile(latencies.Samples(), 0.0);
  state.counters["resolution_ns"] = static_cast<double>(callNs);
  state.counters["changes"] = static_cast<double>(latencies.Samples().size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Registered first so that it runs first: no effect and no FFTW plan exists before it.
  benchmark::RegisterBenchmark("control/initialize_first", BM_FirstEffect)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("control/initialize_later/3d_on", BM_LaterEffect, true)->Iterations(20)->UseManualTime();
  benchmark::RegisterBenchmark("control/initialize_later/3d_off", BM_LaterEffect, false)->Iterations(20)->UseManualTime();
  bench::EffectSettingsValues allOn;
  allOn.soundTarget = 4;
  benchmark::RegisterBenchmark("control/setting_latency/sound_target", BM_SettingLatency, allOn,
                               bench::kSoundTargetValue, DWORD{4}, DWORD{0})
      ->Iterations(1)
      ->UseManualTime();
  bench::EffectSettingsValues noThreeD;
  noThreeD.threeD = 0;
  benchmark::RegisterBenchmark("control/setting_latency/auto_volume_3d_off", BM_SettingLatency, noThreeD,
                               bench::kAutoVolumeValue, DWORD{1}, DWORD{0})
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
