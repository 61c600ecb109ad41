// The convolver's cost next to what a user would pick instead, measured in one run: our
// PartitionedConvolver, zita-convolver with one partition level of 64 frames (default mode and
// vector mode) so that it runs on the calling thread, a direct-form FIR, and the transform floor,
// which executes only the FFTW plans that our partition layout needs per 64 frames.
//
// One filter of 1024 taps at 48000 frames per second, random input and taps, mono and stereo,
// calls of 64 and 480 frames. Before a method is timed, its output is compared with ours (and
// ours with an exact double-precision convolution); a mismatch skips the benchmark with an error.
#include <fftw3.h>
#include <pthread.h>
#include <sched.h>
#include <zita-convolver.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "apo/dsp/block_transform.h"
#include "apo/dsp/convolver_kernels.h"
#include "apo/dsp/convolver_partition.h"
#include "apo/dsp/fftw_planner.h"
#include "apo/dsp/partitioned_convolver.h"
#include "bench/call_timing.h"
#include "bench/rewritten_kernels.h"
#include "platform/runtime.h"

namespace {

constexpr int kBlock = 64;           // latency and smallest partition
constexpr int kTaps = 1024;          // filter length
constexpr int kRate = 48000;         // frames per second, for pacing
constexpr int kSourceFrames = 4800;  // random input cycled through; a multiple of 64 and 480
constexpr int kPhases = 8;           // 64-frame calls per cycle of the largest partition
// Largest output error allowed, relative to the reference's peak: single-precision rounding of
// transforms up to 1024 points and a 1024-term sum stays well below this.
constexpr double kTolerance = 2e-5;

// Random interleaved input and one random filter per channel, fixed seeds.
struct TestSignal {
  int channels = 1;
  std::vector<float> input;                // kSourceFrames * channels
  std::vector<std::vector<double>> taps;   // per channel, kTaps each
};

TestSignal MakeSignal(int channels) {
  TestSignal s;
  s.channels = channels;
  std::mt19937 rng(20261223u);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::uniform_real_distribution<double> tap(-1.0 / 32.0, 1.0 / 32.0);
  s.input.resize(static_cast<size_t>(kSourceFrames) * channels);
  for (float& x : s.input) x = sample(rng);
  s.taps.assign(static_cast<size_t>(channels), std::vector<double>(kTaps));
  for (auto& h : s.taps) {
    // Taps are rounded to single precision so that every method gets exactly the same filter.
    for (double& v : h) v = static_cast<float>(tap(rng));
  }
  return s;
}

void FlushDenormals() {
  unsigned int word = 0;
  _controlfp_s(&word, _DN_FLUSH, _MCW_DN);
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// A filter of interleaved channels, any call size.
class Method {
 public:
  virtual ~Method() = default;
  // Empty on success, otherwise why the method cannot run.
  virtual std::string Setup(const TestSignal& signal) = 0;
  virtual void Reset() = 0;
  virtual void Process(float* output, const float* input, int frames) = 0;
  // Frames by which the output lags the exact convolution.
  virtual int Latency() const { return kBlock; }
};

class OursMethod final : public Method {
 public:
  std::string Setup(const TestSignal& s) override {
    channels = s.channels;
    for (int c = 0; c < channels; ++c) {
      convolvers.push_back(std::make_unique<PartitionedConvolver>(kBlock, kTaps));
      if (!convolvers.back()->Initialize()) return "PartitionedConvolver::Initialize failed";
      convolvers.back()->LoadDouble(s.taps[static_cast<size_t>(c)].data());
      convolvers.back()->Reset();
    }
    return {};
  }
  void Reset() override {
    for (auto& c : convolvers) c->Reset();
  }
  void Process(float* output, const float* input, int frames) override {
    for (int c = 0; c < channels; ++c) convolvers[static_cast<size_t>(c)]->Process(output + c, input + c, channels, frames);
  }

 private:
  int channels = 1;                                          // interleaved channel count
  std::vector<std::unique_ptr<PartitionedConvolver>> convolvers;  // one per channel
};

// zita-convolver behind the same interface: one level of 64-frame partitions processed inside
// Convproc::process on the calling thread, with a 64-frame FIFO so that any call size works and
// the latency equals ours.
class ZitaMethod final : public Method {
 public:
  explicit ZitaMethod(bool vectorMode) : vectorMode(vectorMode) {}
  ~ZitaMethod() override {
    proc.stop_process();
    proc.check_stop();
    proc.cleanup();
  }
  std::string Setup(const TestSignal& s) override {
    channels = s.channels;
    uint32_t options = Convproc::OPT_FFTW_MEASURE;
    if (vectorMode) options |= Convproc::OPT_VECTOR_MODE;
    proc.set_options(options);
    const auto n = static_cast<uint32_t>(channels);
    if (proc.configure(n, n, kTaps, kBlock, kBlock, kBlock, 0.0f) != 0) return "Convproc::configure failed";
    for (int c = 0; c < channels; ++c) {
      std::vector<float> h(s.taps[static_cast<size_t>(c)].begin(), s.taps[static_cast<size_t>(c)].end());
      if (proc.impdata_create(static_cast<uint32_t>(c), static_cast<uint32_t>(c), 1, h.data(), 0, kTaps) != 0) {
        return "Convproc::impdata_create failed";
      }
    }
    const int before = ThreadCount();
    if (proc.start_process(0, SCHED_OTHER) != 0) return "Convproc::start_process failed";
    if (ThreadCount() != before) return "zita-convolver started threads: not a single caller-thread level";
    fill = 0;
    return {};
  }
  void Reset() override {
    // Stopping a caller-thread level is immediate; reset clears the signal and keeps the filter.
    proc.stop_process();
    proc.check_stop();
    proc.reset();
    proc.start_process(0, SCHED_OTHER);
    fill = 0;
  }
  void Process(float* output, const float* input, int frames) override {
    while (frames > 0) {
      const int chunk = std::min(frames, kBlock - fill);
      for (int c = 0; c < channels; ++c) {
        float* to = proc.inpdata(static_cast<uint32_t>(c)) + fill;
        const float* from = proc.outdata(static_cast<uint32_t>(c)) + fill;
        for (int j = 0; j < chunk; ++j) {
          to[j] = input[j * channels + c];
          output[j * channels + c] = from[j];
        }
      }
      fill += chunk;
      input += chunk * channels;
      output += chunk * channels;
      frames -= chunk;
      if (fill == kBlock) {
        proc.process(false);
        fill = 0;
      }
    }
  }
  // The level layout as zita-convolver prints it.
  std::string Layout() {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (f == nullptr) return {};
    proc.print(f);
    fclose(f);
    std::string s(text, size);
    free(text);
    for (char& ch : s) {
      if (ch == '\n') ch = ';';
    }
    return s;
  }

 private:
  bool vectorMode;   // OPT_VECTOR_MODE
  Convproc proc;     // the peer convolver
  int channels = 1;  // interleaved channel count
  int fill = 0;      // frames of the current 64-frame block already exchanged
};

// The naive approach written plainly: y[n] = sum over k of h[k] x[n - k], single precision, the
// loop over the frames of a call innermost so that the compiler may vectorise it.
class DirectFirMethod final : public Method {
 public:
  std::string Setup(const TestSignal& s) override {
    channels = s.channels;
    taps.clear();
    for (const auto& h : s.taps) taps.emplace_back(h.begin(), h.end());
    history.assign(static_cast<size_t>(channels), std::vector<float>(kTaps - 1 + kMaxFrames, 0.0f));
    sum.assign(kMaxFrames, 0.0f);
    return {};
  }
  void Reset() override {
    for (auto& h : history) std::fill(h.begin(), h.end(), 0.0f);
  }
  void Process(float* output, const float* input, int frames) override {
    while (frames > 0) {
      const int n = std::min(frames, kMaxFrames);
      for (int c = 0; c < channels; ++c) Filter(c, output + c, input + c, n);
      input += n * channels;
      output += n * channels;
      frames -= n;
    }
  }
  int Latency() const override { return 0; }

 private:
  static constexpr int kMaxFrames = 512;  // frames filtered per pass

  void Filter(int c, float* output, const float* input, int n) {
    float* x = history[static_cast<size_t>(c)].data();  // x[kTaps - 1 + i] is input frame i
    const float* h = taps[static_cast<size_t>(c)].data();
    for (int i = 0; i < n; ++i) x[kTaps - 1 + i] = input[i * channels];
    float* y = sum.data();
    std::fill(y, y + n, 0.0f);
    for (int k = 0; k < kTaps; ++k) {
      const float hk = h[k];
      const float* xk = x + (kTaps - 1 - k);
      for (int i = 0; i < n; ++i) y[i] += hk * xk[i];
    }
    for (int i = 0; i < n; ++i) output[i * channels] = y[i];
    std::memmove(x, x + n, (kTaps - 1) * sizeof(float));
  }

  int channels = 1;                          // interleaved channel count
  std::vector<std::vector<float>> taps;      // per channel, kTaps
  std::vector<std::vector<float>> history;   // per channel: kTaps - 1 past frames, then this pass
  std::vector<float> sum;                    // outputs of one pass
};

// Our layout and arithmetic with the rewritten hot path that the measurements suggest, built
// from the convolver's own partition records (same buffers, plans and filter loading):
// - the convolver's own per-bin products (its fastest kernel set), and the overlap-add with the
//   feeder's sum in one AVX2 pass in single precision (same bits);
// - no clearing of the input block after each transform: r2c plans keep their input, the second
//   half therefore stays zero and the first half is overwritten by the next block (same bits);
// - the input column gathered once per chunk, then copied into each partition;
// - with `shareTransform`, the two 64-frame partitions, which transform the same 64 samples at
//   the same push, use one forward transform.
// Its plans are measured afresh like any convolver's, so its output equals ours within rounding,
// not bit for bit; hot_loops_bench checks the rewritten loops bit for bit.
class RewrittenConvolver {
 public:
  bool Initialize(const double* taps, bool share) {
    shareTransform = share;
    static constexpr int kSizes[] = {512, 256, 128, 64, 64};
    for (int i = 0; i < kParts; ++i) {
      parts[i] = std::make_unique<ConvolverPartition>(i == 0 ? nullptr : parts[i - 1].get());
      if (!parts[i]->CreateTransform(kSizes[i]) || !parts[i]->Prepare()) return false;
    }
    for (int i = kParts - 1; i >= 0; --i) {
      parts[i]->transform.As<BlockTransform>()->LoadDouble(*parts[i], taps);
      taps += parts[i]->blockSize;
    }
    const ConvolverKernels& kernels = SelectConvolverKernels();  // the product's own products
    productInPlace = kernels.multiply;
    productTo = kernels.multiplyInto;
    overlap = bench::HasAvx2Fma() ? bench::OverlapAvx2 : bench::OverlapPlain;
    Reset();
    return true;
  }
  void Reset() {
    for (auto& p : parts) p->Clear();
    pendingFrames = 0;
  }
  void Process(float* output, const float* input, int stride, int frames) {
    const ptrdiff_t step = stride;
    ptrdiff_t done = 0;
    int remaining = pendingFrames + frames;
    while (remaining >= kBlock) {
      const int chunk = kBlock - pendingFrames;
      Chunk(output + done * step, input + done * step, step, chunk);
      done += chunk;
      remaining -= kBlock;
      pendingFrames = 0;
    }
    const int rest = remaining - pendingFrames;
    if (rest > 0) Chunk(output + done * step, input + done * step, step, rest);
    pendingFrames = remaining;
  }

 private:
  static constexpr int kParts = 5;

  void Chunk(float* output, const float* input, ptrdiff_t step, int count) {
    for (int j = 0; j < count; ++j) gathered[j] = input[j * step];
    Push(kParts - 1, count);
    for (int i = 0; i < kParts - 1; ++i) Push(i, count);
    const float* y = parts[kParts - 1]->ReadOutput(count);
    for (int j = 0; j < count; ++j) output[j * step] = y[j];
  }
  void Push(int index, int count) {
    ConvolverPartition& p = *parts[index];
    if (p.inputFill == p.blockSize) ProcessBlock(index);
    std::memcpy(p.inputBlock.As<float>() + p.inputFill, gathered, static_cast<size_t>(count) * sizeof(float));
    p.inputFill += count;
  }
  void ProcessBlock(int index) {
    ConvolverPartition& p = *parts[index];
    const int n = p.blockSize;
    float* w = p.workSpectrum.As<float>();
    if (!(shareTransform && index == kParts - 2)) {
      fftwf_execute(p.forwardPlan);
      if (shareTransform && index == kParts - 1) {
        // The other 64-frame partition gets its product from this transform now.
        ConvolverPartition& twin = *parts[kParts - 2];
        productTo(twin.workSpectrum.As<float>(), w, twin.filterSpectrum.As<float>(), n);
      }
      productInPlace(w, p.filterSpectrum.As<float>(), n);
    }
    fftwf_execute(p.inversePlan);
    const float* fed = p.feeder != nullptr ? p.feeder->ReadOutput(n) : nullptr;
    overlap(p.outputBlock.As<float>(), p.overlap.As<float>(), fed, n);
    p.inputFill = 0;
  }

  std::unique_ptr<ConvolverPartition> parts[kParts];  // largest block first, as the convolver's
  bool shareTransform = false;                         // one forward transform for both 64-frame partitions
  int pendingFrames = 0;                               // frames pushed since the last multiple of 64
  alignas(32) float gathered[kBlock];                  // this chunk's input samples, contiguous
  void (*productInPlace)(float*, const float*, int32_t) = nullptr;           // chosen kernels
  void (*productTo)(float*, const float*, const float*, int32_t) = nullptr;
  void (*overlap)(float*, float*, const float*, int32_t) = nullptr;
};

class RewrittenMethod final : public Method {
 public:
  explicit RewrittenMethod(bool share) : share(share) {}
  std::string Setup(const TestSignal& s) override {
    channels = s.channels;
    for (int c = 0; c < channels; ++c) {
      convolvers.push_back(std::make_unique<RewrittenConvolver>());
      if (!convolvers.back()->Initialize(s.taps[static_cast<size_t>(c)].data(), share)) {
        return "a partition of the rewritten convolver could not be prepared";
      }
    }
    return {};
  }
  void Reset() override {
    for (auto& c : convolvers) c->Reset();
  }
  void Process(float* output, const float* input, int frames) override {
    for (int c = 0; c < channels; ++c) convolvers[static_cast<size_t>(c)]->Process(output + c, input + c, channels, frames);
  }

 private:
  bool share;                                                    // one transform for the two 64-frame partitions
  int channels = 1;                                              // interleaved channel count
  std::vector<std::unique_ptr<RewrittenConvolver>> convolvers;   // one per channel
};

std::unique_ptr<Method> MakeMethod(const std::string& name) {
  if (name == "ours") return std::make_unique<OursMethod>();
  if (name == "zita") return std::make_unique<ZitaMethod>(false);
  if (name == "zita_vector") return std::make_unique<ZitaMethod>(true);
  if (name == "fir") return std::make_unique<DirectFirMethod>();
  if (name == "ours_rewritten_loops") return std::make_unique<RewrittenMethod>(false);
  if (name == "ours_rewritten") return std::make_unique<RewrittenMethod>(true);
  return nullptr;
}

// Runs a method from reset over the whole test input in calls of `frames`.
std::vector<float> RunOver(Method& m, const TestSignal& s, int frames) {
  m.Reset();
  std::vector<float> out(s.input.size(), 0.0f);
  for (int done = 0; done < kSourceFrames; done += frames) {
    const int n = std::min(frames, kSourceFrames - done);
    m.Process(out.data() + static_cast<ptrdiff_t>(done) * s.channels, s.input.data() + static_cast<ptrdiff_t>(done) * s.channels, n);
  }
  m.Reset();
  return out;
}

// Largest difference between `out` (lagging by `latency`) and `ref` (lagging by `refLatency`),
// relative to the reference's peak, over every frame both cover.
double RelativeError(const std::vector<float>& out, int latency, const std::vector<double>& ref, int refLatency, int channels) {
  double peak = 0.0, worst = 0.0;
  for (int t = kBlock; t + kBlock < kSourceFrames; ++t) {
    for (int c = 0; c < channels; ++c) {
      const double r = ref[static_cast<size_t>((t + refLatency) * channels + c)];
      const double v = out[static_cast<size_t>((t + latency) * channels + c)];
      peak = std::max(peak, std::fabs(r));
      worst = std::max(worst, std::fabs(r - v));
    }
  }
  return peak > 0.0 ? worst / peak : worst;
}

// The exact linear convolution in double precision, no latency.
std::vector<double> ExactConvolution(const TestSignal& s) {
  std::vector<double> y(s.input.size(), 0.0);
  for (int c = 0; c < s.channels; ++c) {
    const auto& h = s.taps[static_cast<size_t>(c)];
    for (int t = 0; t < kSourceFrames; ++t) {
      double acc = 0.0;
      for (int m = 0; m < kTaps && m <= t; ++m) acc += h[static_cast<size_t>(m)] * s.input[static_cast<size_t>((t - m) * s.channels + c)];
      y[static_cast<size_t>(t * s.channels + c)] = acc;
    }
  }
  return y;
}

// Checks a method against ours (ours against the exact convolution) in calls of `frames`.
// Returns the relative error, or a negative value with `why` set when it is out of tolerance.
double CheckEquivalence(const std::string& name, Method& m, const TestSignal& s, int frames, std::string* why) {
  static std::vector<double> exact[3];
  auto& reference = exact[s.channels];
  if (reference.empty()) reference = ExactConvolution(s);
  const std::vector<float> got = RunOver(m, s, frames);
  double error = 0.0;
  if (name == "ours") {
    error = RelativeError(got, kBlock, reference, 0, s.channels);
  } else {
    OursMethod ours;
    if (std::string e = ours.Setup(s); !e.empty()) {
      *why = e;
      return -1.0;
    }
    const std::vector<float> mine = RunOver(ours, s, frames);
    const std::vector<double> mineD(mine.begin(), mine.end());
    error = RelativeError(got, m.Latency(), mineD, kBlock, s.channels);
  }
  if (!(error <= kTolerance)) {
    *why = name + " differs from the reference by " + std::to_string(error) + " of its peak";
    return -1.0;
  }
  return error;
}

void SetupOrSkip(benchmark::State& state, const std::string& name, Method& m, const TestSignal& s, int frames, bool* ok) {
  *ok = false;
  if (std::string e = m.Setup(s); !e.empty()) {
    state.SkipWithError(e.c_str());
    return;
  }
  std::string why;
  const double error = CheckEquivalence(name, m, s, frames, &why);
  if (error < 0.0) {
    state.SkipWithError(why.c_str());
    return;
  }
  state.counters["max_rel_err"] = error;
  *ok = true;
}

void PerFrameCounter(benchmark::State& state, int frames, int channels) {
  state.counters["ns_per_frame_ch"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frames * channels * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Steady throughput: back-to-back calls of `frames`.
void BM_Throughput(benchmark::State& state, std::string name, int channels, int frames) {
  FlushDenormals();
  const TestSignal s = MakeSignal(channels);
  auto m = MakeMethod(name);
  bool ok = false;
  SetupOrSkip(state, name, *m, s, frames, &ok);
  if (!ok) return;
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  int pos = 0;
  for (auto _ : state) {
    m->Process(out.data(), s.input.data() + static_cast<ptrdiff_t>(pos) * channels, frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    pos += frames;
    if (pos == kSourceFrames) pos = 0;
  }
  PerFrameCounter(state, frames, channels);
}

// Duration of every single 64-frame call, back to back.
// What the machine does to a thread that does nothing: for as long as the timed calls took, back
// to back intervals between two clock readings with no work between them, and their longest.
// A longest call no longer than the longest empty interval, give or take the heaviest phase, is
// the machine's (an interrupt, a page fault, the hypervisor taking the processor), not the code's.
// The thread's page faults and context switches during the calls are counted beside it.
void MachineWitness(benchmark::State& state, int64_t callsNs) {
  int64_t longest = 0, gaps = 0, previous = bench::NowNs();
  const int64_t end = previous + callsNs;
  while (previous < end) {
    const int64_t now = bench::NowNs();
    longest = std::max(longest, now - previous);
    if (now - previous > 10000) ++gaps;
    previous = now;
  }
  state.counters["empty_max_ns"] = static_cast<double>(longest);
  state.counters["empty_gaps_over_10us"] = static_cast<double>(gaps);
}

void BM_Calls(benchmark::State& state, std::string name, int channels) {
  FlushDenormals();
  const TestSignal s = MakeSignal(channels);
  auto m = MakeMethod(name);
  bool ok = false;
  SetupOrSkip(state, name, *m, s, kBlock, &ok);
  if (!ok) return;
  std::vector<float> out(static_cast<size_t>(kBlock) * channels);
  int pos = 0;
  auto step = [&] {
    m->Process(out.data(), s.input.data() + static_cast<ptrdiff_t>(pos) * channels, kBlock);
    benchmark::DoNotOptimize(out.data());
    pos += kBlock;
    if (pos == kSourceFrames) pos = 0;
  };
  for (int i = 0; i < 100 * kPhases; ++i) step();  // warm, and keep the phases aligned
  bench::CallLog log(static_cast<size_t>(state.max_iterations));
  int64_t total = 0;
  rusage before{}, after{};
  getrusage(RUSAGE_THREAD, &before);
  for (auto _ : state) {
    const int64_t t0 = bench::NowNs();
    step();
    const int64_t d = bench::NowNs() - t0;
    total += d;
    log.Add(d);
  }
  getrusage(RUSAGE_THREAD, &after);
  state.counters["page_faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt);
  state.counters["context_switches"] =
      static_cast<double>(after.ru_nvcsw - before.ru_nvcsw + after.ru_nivcsw - before.ru_nivcsw);
  log.Report(state);
  state.counters["worst_phase_median_ns"] = log.WorstPhaseMedian(kPhases);
  state.counters["ns_per_frame_ch"] = static_cast<double>(total) / static_cast<double>(state.iterations()) / (kBlock * channels);
  MachineWitness(state, total);
}

// Calls at real-time intervals (one per buffer period, sleeping in between): caches go cold.
void BM_Paced(benchmark::State& state, std::string name, int channels, int frames) {
  FlushDenormals();
  const TestSignal s = MakeSignal(channels);
  auto m = MakeMethod(name);
  bool ok = false;
  SetupOrSkip(state, name, *m, s, frames, &ok);
  if (!ok) return;
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  int pos = 0;
  const int64_t period = bench::PeriodNs(frames, kRate);
  bench::CallLog log(static_cast<size_t>(state.max_iterations));
  int64_t total = 0;
  int64_t next = bench::NowNs() + period;
  for (auto _ : state) {
    bench::SleepUntil(next);
    const int64_t t0 = bench::NowNs();
    m->Process(out.data(), s.input.data() + static_cast<ptrdiff_t>(pos) * channels, frames);
    benchmark::DoNotOptimize(out.data());
    const int64_t d = bench::NowNs() - t0;
    state.SetIterationTime(static_cast<double>(d) * 1e-9);
    total += d;
    log.Add(d);
    pos += frames;
    if (pos == kSourceFrames) pos = 0;
    next += period;
  }
  log.Report(state);
  state.counters["ns_per_frame_ch"] = static_cast<double>(total) / static_cast<double>(state.iterations()) / (frames * channels);
}

// ---- Transform floor -------------------------------------------------------------------------

// The FFTW executions of our layout and nothing else: per 64 frames and channel, one 128-point
// r2c and two 128-point c2r (the two 64-frame partitions transform the same samples, and the
// convolver lets one forward transform serve both), and a 256-, 512- and 1024-point pair once
// every 2, 4 and 8 blocks. The plans are made by the convolver's own partition code (same sizes,
// flags and buffer alignment), or, for comparison, on buffers aligned to 64 bytes.
class TransformFloor {
 public:
  struct Plan {
    int n = 0;                        // block size N; the transforms have 2N points
    fftwf_plan forward = nullptr;     // r2c of 2N points
    fftwf_plan inverse = nullptr;     // c2r of 2N points
    float* time = nullptr;            // 2N floats of input
    float* spectrum = nullptr;        // N + 1 complex
    float* result = nullptr;          // 2N floats of output
    bool sharedForward = false;       // the partition's twin made its forward transform
    ConvolverPartition* partition = nullptr;  // the convolver's own record, when not aligned64
  };

  // withKernels: after each transform also the per-bin products and the overlap-add with the
  // feeder's block that the convolver runs there, with its own kernels and buffers; the floor of
  // the convolution's own arithmetic, bookkeeping aside.
  TransformFloor(int channels, bool aligned64, bool withKernels = false)
      : aligned64(aligned64), withKernels(withKernels && !aligned64) {
    static constexpr int kSizes[kSizesPerChannel] = {512, 256, 128, 64, 64};
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c) {
      for (int n : kSizes) {
        Plan p;
        p.n = n;
        p.sharedForward = n == kBlock && !plans.empty() && plans.back().n == kBlock;
        if (aligned64) {
          p.time = Aligned(2 * n);
          p.spectrum = Aligned(2 * (n + 1));
          p.result = Aligned(2 * n);
          FftwPlannerLock lock;
          p.forward = fftwf_plan_dft_r2c_1d(2 * n, p.time, reinterpret_cast<fftwf_complex*>(p.spectrum), FFTW_MEASURE);
          p.inverse = fftwf_plan_dft_c2r_1d(2 * n, reinterpret_cast<fftwf_complex*>(p.spectrum), p.result, FFTW_MEASURE);
        } else {
          auto part = std::make_unique<ConvolverPartition>(nullptr);
          if (!part->CreateTransform(n) || !part->Prepare()) {
            failed = true;
            return;
          }
          p.forward = part->forwardPlan;
          p.inverse = part->inversePlan;
          p.time = part->inputBlock.As<float>();
          p.spectrum = part->workSpectrum.As<float>();
          p.result = part->outputBlock.As<float>();
          p.partition = part.get();
          float* filter = part->filterSpectrum.As<float>();
          for (int i = 0; i < 2 * (n + 1); ++i) filter[i] = sample(rng) / static_cast<float>(n);
          partitions.push_back(std::move(part));
        }
        for (int i = 0; i < 2 * n; ++i) p.time[i] = i < n ? sample(rng) : 0.0f;
        plans.push_back(p);
      }
    }
  }
  ~TransformFloor() {
    if (!aligned64) return;  // the partitions own their plans and buffers
    FftwPlannerLock lock;
    for (Plan& p : plans) {
      fftwf_destroy_plan(p.forward);
      fftwf_destroy_plan(p.inverse);
      std::free(p.time);
      std::free(p.spectrum);
      std::free(p.result);
    }
  }
  TransformFloor(const TransformFloor&) = delete;
  TransformFloor& operator=(const TransformFloor&) = delete;

  bool Failed() const { return failed; }
  const std::vector<Plan>& Plans() const { return plans; }

  // The transforms that 64 frames of every channel need (and with kernels, what follows each).
  void Run64() {
    const int phase = static_cast<int>(block % kPhases);
    for (size_t i = 0; i < plans.size(); ++i) {
      const Plan& p = plans[i];
      const bool due = p.n == kBlock || phase % (p.n / kBlock) == 0;
      if (!due) continue;
      if (!p.sharedForward) {
        fftwf_execute(p.forward);
        if (withKernels) {
          const ConvolverKernels& k = *p.partition->kernels;
          const bool twin = i + 1 < plans.size() && plans[i + 1].sharedForward;
          if (twin) k.multiplyInto(plans[i + 1].spectrum, p.spectrum, plans[i + 1].partition->filterSpectrum.As<float>(), p.n);
          k.multiply(p.spectrum, p.partition->filterSpectrum.As<float>(), p.n);
        }
      }
      fftwf_execute(p.inverse);
      if (withKernels) {
        // The feeder is the partition before it, the largest of a channel has none.
        const bool fed = i % kSizesPerChannel != 0;
        p.partition->kernels->overlapAdd(p.result, p.partition->overlap.As<float>(), fed ? plans[i - 1].result : nullptr,
                                         p.n);
      }
    }
    ++block;
  }

  // The round trip r2c then c2r must give 2N times the input: the plans do what they claim.
  bool Verify() {
    for (const Plan& p : plans) {
      std::vector<float> saved(p.time, p.time + 2 * p.n);
      fftwf_execute(p.forward);
      fftwf_execute(p.inverse);
      for (int i = 0; i < 2 * p.n; ++i) {
        if (std::fabs(p.result[i] / (2.0f * p.n) - saved[static_cast<size_t>(i)]) > 1e-5f) return false;
      }
    }
    return true;
  }

  // Address of the first transform buffer modulo 64, the alignment FFTW planned for.
  int FirstAlignment() const {
    return plans.empty() ? -1 : static_cast<int>(reinterpret_cast<uintptr_t>(plans.front().time) % 64);
  }

 private:
  static float* Aligned(int floats) {
    return static_cast<float*>(std::aligned_alloc(64, (static_cast<size_t>(floats) * sizeof(float) + 63) / 64 * 64));
  }

  static constexpr size_t kSizesPerChannel = 5;
  bool aligned64;                                            // own 64-byte aligned buffers
  bool withKernels;                                          // products and overlap-adds too
  bool failed = false;                                       // a partition could not be prepared
  std::vector<std::unique_ptr<ConvolverPartition>> partitions;  // owners of the plans when not aligned64
  std::vector<Plan> plans;                                   // largest first, per channel
  int64_t block = 0;                                         // 64-frame blocks run so far
};

void BM_Floor(benchmark::State& state, int channels, bool aligned64, bool withKernels) {
  FlushDenormals();
  TransformFloor floor(channels, aligned64, withKernels);
  if (floor.Failed() || !floor.Verify()) {
    state.SkipWithError("transform floor plans failed their round trip");
    return;
  }
  for (auto _ : state) {
    floor.Run64();
    benchmark::ClobberMemory();
  }
  state.counters["buffer_align64"] = floor.FirstAlignment();
  PerFrameCounter(state, kBlock, channels);
}

void BM_FloorPaced(benchmark::State& state, int channels) {
  FlushDenormals();
  TransformFloor floor(channels, false);
  if (floor.Failed() || !floor.Verify()) {
    state.SkipWithError("transform floor plans failed their round trip");
    return;
  }
  const int64_t period = bench::PeriodNs(kBlock, kRate);
  bench::CallLog log(static_cast<size_t>(state.max_iterations));
  int64_t total = 0;
  int64_t next = bench::NowNs() + period;
  for (auto _ : state) {
    bench::SleepUntil(next);
    const int64_t t0 = bench::NowNs();
    floor.Run64();
    benchmark::ClobberMemory();
    const int64_t d = bench::NowNs() - t0;
    state.SetIterationTime(static_cast<double>(d) * 1e-9);
    total += d;
    log.Add(d);
    next += period;
  }
  log.Report(state);
  state.counters["ns_per_frame_ch"] = static_cast<double>(total) / static_cast<double>(state.iterations()) / (kBlock * channels);
}

// FFTW's operation counts of every plan of our layout, and their total per 64 frames.
void AddFlopsContext() {
  TransformFloor floor(1, false);
  if (floor.Failed()) return;
  double total = 0.0;
  int previous = 0;
  for (const TransformFloor::Plan& p : floor.Plans()) {
    const int n = p.n;
    // Blocks of N frames: the 64-frame layout has two partitions of 64 (one forward transform
    // between them), one each of the others.
    const double perBlock = n == kBlock ? 1.0 : static_cast<double>(kBlock) / n;
    const fftwf_plan plans[2] = {p.forward, p.inverse};
    const char* kinds[] = {"r2c", "c2r"};
    for (int k = p.sharedForward ? 1 : 0; k < 2; ++k) {
      double add = 0, mul = 0, fma = 0;
      fftwf_flops(plans[k], &add, &mul, &fma);
      const double flops = add + mul + 2 * fma;
      total += flops * perBlock;
      if (n == previous) continue;  // the second 64-frame partition has the same plans
      char text[128];
      std::snprintf(text, sizeof text, "add=%.0f mul=%.0f fma=%.0f flops=%.0f", add, mul, fma, flops);
      benchmark::AddCustomContext("fftw_flops_" + std::string(kinds[k]) + "_" + std::to_string(2 * n), text);
    }
    previous = n;
  }
  benchmark::AddCustomContext("fftw_flops_layout_per_64_frames", std::to_string(static_cast<long>(total)));
}

void AddZitaContext() {
  const TestSignal s = MakeSignal(1);
  for (bool vector : {false, true}) {
    ZitaMethod z(vector);
    const std::string e = z.Setup(s);
    benchmark::AddCustomContext(vector ? "zita_vector_layout" : "zita_layout", e.empty() ? z.Layout() : e);
  }
  benchmark::AddCustomContext("zita_version", std::to_string(zita_convolver_major_version()) + "." +
                                                  std::to_string(zita_convolver_minor_version()));
}

void RegisterAll() {
  const char* methods[] = {"ours", "ours_rewritten_loops", "ours_rewritten", "zita", "zita_vector", "fir"};
  for (int channels : {1, 2}) {
    const std::string ch = "/ch" + std::to_string(channels);
    for (const char* m : methods) {
      for (int frames : {64, 480}) {
        benchmark::RegisterBenchmark(("convolver/" + std::string(m) + ch + "/f" + std::to_string(frames)).c_str(),
                                     BM_Throughput, std::string(m), channels, frames);
      }
    }
    benchmark::RegisterBenchmark(("convolver/floor" + ch + "/f64").c_str(), BM_Floor, channels, false, false);
    benchmark::RegisterBenchmark(("convolver/floor_aligned64" + ch + "/f64").c_str(), BM_Floor, channels, true, false);
    benchmark::RegisterBenchmark(("convolver/floor_kernels" + ch + "/f64").c_str(), BM_Floor, channels, false, true);
    for (const char* m : methods) {
      benchmark::RegisterBenchmark(("convolver_calls/" + std::string(m) + ch + "/f64").c_str(), BM_Calls,
                                   std::string(m), channels)
          ->Iterations(kPhases * 4096);
    }
  }
  for (int channels : {1, 2}) {
    const std::string ch = "/ch" + std::to_string(channels);
    for (const char* m : methods) {
      for (int frames : {64, 480}) {
        benchmark::RegisterBenchmark(("convolver_paced/" + std::string(m) + ch + "/f" + std::to_string(frames)).c_str(),
                                     BM_Paced, std::string(m), channels, frames)
            ->Iterations(bench::PacedCalls(frames, kRate, 1.0, 100))
            ->UseManualTime();
      }
    }
    benchmark::RegisterBenchmark(("convolver_paced/floor" + ch + "/f64").c_str(), BM_FloorPaced, channels)
        ->Iterations(bench::PacedCalls(kBlock, kRate, 1.0, 100))
        ->UseManualTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FlushDenormals();
  AddFlopsContext();
  AddZitaContext();
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
