// Memory held by effects: real-time memory (AERT_Allocate) and ordinary heap, after Initialize
// and after LockForProcess, for one effect and for eight effects (one per endpoint) in one
// process.
//
// Real-time memory is counted exactly: this program defines AERT_Allocate and AERT_Free itself,
// exported, so that the module's calls reach these first; they count and forward to the
// platform's own. The heap is glibc's count of bytes in use (mallinfo2, all arenas) less the
// real-time blocks, which the platform also takes from malloc. Thread stacks and the module's
// code are not heap and are not counted.
#include <dlfcn.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/effect_harness.h"
#include "platform/audio_engine.h"

namespace {

struct RealtimeCount {
  std::mutex lock;                   // the counters below
  std::map<void*, UINT32> sizes;     // live blocks and their requested sizes
  int64_t liveBytes = 0;             // sum of requested sizes of live blocks
  int64_t totalCalls = 0;            // AERT_Allocate calls that succeeded
};

RealtimeCount& Count() {
  static RealtimeCount count;
  return count;
}

using AllocateFn = HRESULT (*)(UINT32, void**);
using FreeFn = void (*)(void*);

AllocateFn RealAllocate() {
  static auto fn = reinterpret_cast<AllocateFn>(dlsym(RTLD_NEXT, "AERT_Allocate"));
  return fn;
}
FreeFn RealFree() {
  static auto fn = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "AERT_Free"));
  return fn;
}

}  // namespace

extern "C" HRESULT AERT_Allocate(UINT32 size, void** block) {
  const HRESULT hr = RealAllocate()(size, block);
  if (SUCCEEDED(hr) && block != nullptr && *block != nullptr) {
    RealtimeCount& c = Count();
    std::lock_guard<std::mutex> guard(c.lock);
    c.sizes[*block] = size;
    c.liveBytes += size;
    ++c.totalCalls;
  }
  return hr;
}

extern "C" void AERT_Free(void* block) {
  if (block != nullptr) {
    RealtimeCount& c = Count();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.sizes.find(block);
    if (it != c.sizes.end()) {
      c.liveBytes -= it->second;
      c.sizes.erase(it);
    }
  }
  RealFree()(block);
}

namespace {

struct Snapshot {
  int64_t realtimeBytes = 0;   // requested bytes of live real-time blocks
  int64_t realtimeBlocks = 0;  // live real-time blocks
  int64_t heapBytes = 0;       // malloc bytes in use, real-time blocks included
};

Snapshot Take() {
  Snapshot s;
  {
    RealtimeCount& c = Count();
    std::lock_guard<std::mutex> guard(c.lock);
    s.realtimeBytes = c.liveBytes;
    s.realtimeBlocks = static_cast<int64_t>(c.sizes.size());
  }
  s.heapBytes = static_cast<int64_t>(mallinfo2().uordblks);
  return s;
}

// Real-time bytes and heap bytes (excluding the real-time blocks and their platform headers,
// estimated at 16 bytes plus alignment each) held between two snapshots, per effect.
void Put(benchmark::State& state, const std::string& prefix, const Snapshot& before, const Snapshot& after,
         int effects) {
  const double rt = static_cast<double>(after.realtimeBytes - before.realtimeBytes);
  const double blocks = static_cast<double>(after.realtimeBlocks - before.realtimeBlocks);
  const double heap = static_cast<double>(after.heapBytes - before.heapBytes) - rt - 32.0 * blocks;
  state.counters[prefix + "rt_bytes"] = rt / effects;
  state.counters[prefix + "rt_blocks"] = blocks / effects;
  state.counters[prefix + "heap_bytes"] = heap / effects;
}

void BM_Memory(benchmark::State& state, int effects) {
  std::string error;
  if (!bench::LoadModule(&error) || !bench::BuildMachine({}, true, effects)) {
    state.SkipWithError(error.empty() ? "the emulated machine could not be built" : error.c_str());
    return;
  }
  if (RealAllocate() == nullptr || RealFree() == nullptr) {
    state.SkipWithError("the platform's real-time allocator cannot be found");
    return;
  }
  for (auto _ : state) {
    const int64_t callsBefore = Count().totalCalls;
    const Snapshot start = Take();
    std::vector<std::unique_ptr<bench::EffectInstance>> list;
    for (int i = 0; i < effects; ++i) {
      list.push_back(std::make_unique<bench::EffectInstance>());
      if (FAILED(list.back()->Create()) || FAILED(list.back()->Initialize(i))) {
        state.SkipWithError("an effect could not be created and initialised");
        return;
      }
    }
    const Snapshot initialized = Take();
    for (auto& e : list) {
      if (FAILED(e->Open(2, 48000, 480))) {
        state.SkipWithError("an effect could not be locked");
        return;
      }
    }
    const Snapshot lockedSnapshot = Take();
    // The harness's own connection buffers are heap too; take them out of the locked figure.
    const double connection = 480.0 * 2 * sizeof(float);
    Put(state, "init_", start, initialized, effects);
    Put(state, "locked_", start, lockedSnapshot, effects);
    state.counters["locked_heap_bytes"] = state.counters["locked_heap_bytes"].value - connection;
    if (Count().totalCalls == callsBefore) {
      state.SkipWithError("no real-time allocation was seen: the count does not reach the module");
      return;
    }
    list.clear();
    const Snapshot released = Take();
    state.counters["released_rt_bytes"] = static_cast<double>(released.realtimeBytes - start.realtimeBytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("memory/effects1", BM_Memory, 1)->Iterations(1);
  benchmark::RegisterBenchmark("memory/effects8", BM_Memory, 8)->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
