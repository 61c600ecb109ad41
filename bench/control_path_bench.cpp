// Control-path costs of the effect, through the module as the audio engine uses it:
// - Initialize of the first effect in a process (each in a child process of its own, with the
//   FFTW wisdom that registration stored, and with none) and of later ones;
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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "apo/settings/registry_layout.h"
#include "bench/call_timing.h"
#include "bench/effect_harness.h"
#include "platform/registry.h"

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

// Runs `body` in a child process, whose FFTW holds no wisdom and no plan, and returns what it
// returned; empty when the child failed.
template <class Body>
std::string InChild(Body body) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    close(pipeEnds[0]);
    const std::string out = body();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(pipeEnds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    _exit(done == out.size() ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(pipeEnds[0], chunk, sizeof(chunk))) > 0;) text.append(chunk, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// The machine after registration, as registry text: what a setup program leaves behind.
std::string RegisteredMachine() {
  return InChild([] {
    std::string error;
    if (!bench::LoadModule(&error) || !bench::BuildMachine({}, true)) return std::string();
    return platform::registry::ExportText();
  });
}

// Initialize and first LockForProcess of the very first effect of a process that did not
// register the module (as the audio engine's process does not): the machine is loaded from the
// registered machine's text, with the stored wisdom or without it.
void BM_FirstEffect(benchmark::State& state, bool storedWisdom) {
  const std::string machine = RegisteredMachine();
  if (machine.empty()) {
    state.SkipWithError("registering the module on the emulated machine failed");
    return;
  }
  for (auto _ : state) {
    const std::string figures = InChild([&] {
      std::string error;
      platform::registry::ImportError importError;
      if (!bench::LoadModule(&error) || !bench::BuildMachine({}, true, 1, false) ||
          !platform::registry::ImportText(machine, &importError)) {
        return std::string();
      }
      if (!storedWisdom) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide(), 0, KEY_WRITE, &key) != ERROR_SUCCESS ||
            RegDeleteValueW(key, kWisdomValue.Wide()) != ERROR_SUCCESS) {
          return std::string();
        }
        RegCloseKey(key);
      }
      bench::EffectInstance effect;
      if (FAILED(effect.Create()) || FAILED(effect.Initialize()) || FAILED(effect.Open(2, kRate, kFrames))) {
        return std::string();
      }
      return std::to_string(effect.InitializeNs()) + " " + std::to_string(effect.LockNs());
    });
    long long initializeNs = 0, lockNs = 0;
    if (figures.empty() || std::sscanf(figures.c_str(), "%lld %lld", &initializeNs, &lockNs) != 2) {
      state.SkipWithError("the first effect could not be created, initialised and locked");
      return;
    }
    state.SetIterationTime(static_cast<double>(initializeNs) * 1e-9);
    state.counters["initialize_ns"] = static_cast<double>(initializeNs);
    state.counters["lock_ns"] = static_cast<double>(lockNs);
  }
}

// Initialize and first LockForProcess of later effects (one alive at a time).
void BM_LaterEffect(benchmark::State& state, bool threeD) {
  bench::EffectSettingsValues settings = bench::kBenchSettings;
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
  // Registered first so that they run first, before this process loads the module (each forks
  // a child with a fresh FFTW for its figures).
  benchmark::RegisterBenchmark("control/initialize_first", BM_FirstEffect, true)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("control/initialize_first/no_wisdom", BM_FirstEffect, false)
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RegisterBenchmark("control/initialize_later/3d_on", BM_LaterEffect, true)->Iterations(20)->UseManualTime();
  benchmark::RegisterBenchmark("control/initialize_later/3d_off", BM_LaterEffect, false)->Iterations(20)->UseManualTime();
  bench::EffectSettingsValues allOn = bench::kBenchSettings;
  allOn.soundTarget = 4;
  benchmark::RegisterBenchmark("control/setting_latency/sound_target", BM_SettingLatency, allOn,
                               kSoundTargetSetting.name.Wide(), DWORD{4}, DWORD{0})
      ->Iterations(1)
      ->UseManualTime();
  bench::EffectSettingsValues noThreeD = bench::kBenchSettings;
  noThreeD.threeD = 0;
  benchmark::RegisterBenchmark("control/setting_latency/auto_volume_3d_off", BM_SettingLatency, noThreeD,
                               kAutoVolumeSetting.name.Wide(), DWORD{1}, DWORD{0})
      ->Iterations(1)
      ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
