// Per-call timing for the benchmark programs: a monotonic clock in nanoseconds, the distribution
// of a run of timed calls, and pacing of calls at real-time buffer intervals.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

inline int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Value at fraction q (0..1) of the sorted samples, nearest rank.
inline double Quantile(std::vector<int64_t> sorted, double q) {
  if (sorted.empty()) return 0.0;
  std::sort(sorted.begin(), sorted.end());
  const size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(rank, sorted.size() - 1)]);
}

// Durations of individual calls, preallocated so that recording allocates nothing.
class CallLog {
 public:
  explicit CallLog(size_t capacity) { samples.reserve(capacity); }
  void Add(int64_t ns) {
    if (samples.size() < samples.capacity()) samples.push_back(ns);
  }
  const std::vector<int64_t>& Samples() const { return samples; }

  // Median, 99th percentile, 99.9th percentile and maximum of the calls, in ns per call.
  void Report(benchmark::State& state, const std::string& prefix = "") const {
    state.counters[prefix + "call_median_ns"] = Quantile(samples, 0.5);
    state.counters[prefix + "call_p99_ns"] = Quantile(samples, 0.99);
    state.counters[prefix + "call_p999_ns"] = Quantile(samples, 0.999);
    state.counters[prefix + "call_max_ns"] = Quantile(samples, 1.0);
  }

  // Calls fall into `period` phases (call index modulo period) that do different work; the
  // median of the heaviest phase is the structural worst call, free of scheduler noise.
  double WorstPhaseMedian(int period) const {
    double worst = 0.0;
    for (int phase = 0; phase < period; ++phase) {
      std::vector<int64_t> picked;
      for (size_t i = static_cast<size_t>(phase); i < samples.size(); i += static_cast<size_t>(period)) {
        picked.push_back(samples[i]);
      }
      worst = std::max(worst, Quantile(picked, 0.5));
    }
    return worst;
  }

 private:
  std::vector<int64_t> samples;  // one duration per call, in ns
};

// Sleeps until absolute monotonic time `deadlineNs`.
inline void SleepUntil(int64_t deadlineNs) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
  t.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
  }
}

// One buffer period of `frames` frames at `rate` frames per second, in ns.
inline int64_t PeriodNs(int frames, int rate) {
  return static_cast<int64_t>(frames) * 1000000000 / rate;
}

// Calls needed for about `seconds` of paced running, at least `minimum`.
inline int64_t PacedCalls(int frames, int rate, double seconds, int64_t minimum) {
  const auto calls = static_cast<int64_t>(seconds * 1e9 / static_cast<double>(PeriodNs(frames, rate)));
  return std::max(calls, minimum);
}

}  // namespace bench
