// Registry files at the sizes that used to hurt: one key with 200,000 values (import, export),
// a key path 100,000 levels deep (refused with its line), and the deepest accepted path (512
// levels) imported and exported. Every cost here is meant to grow linearly with the file.
//
// And the memory a large value costs: a machine file holding a preset of 32 MB (a text of about
// 100 MB) imported from disk and exported to disk in pieces, with the peak of the heap in use
// during each (counted by this program's operator new) against the value's size.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/registry.h"
#include "platform/win32.h"

namespace {

// Bytes in use through operator new, and the most seen since the last ResetPeak.
std::atomic<long long> heapInUse{0};
std::atomic<long long> heapPeak{0};

void* Counted(std::size_t size) {
  // The size is kept before the block so that delete knows what it gives back.
  auto* block = static_cast<std::max_align_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const long long now = heapInUse.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
  long long peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
  return block + 1;
}

void Uncounted(void* pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<std::max_align_t*>(pointer) - 1;
  heapInUse.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(block)));
  std::free(block);
}

void ResetPeak() { heapPeak.store(heapInUse.load()); }

}  // namespace

void* operator new(std::size_t size) { return Counted(size); }
void* operator new[](std::size_t size) { return Counted(size); }
void operator delete(void* pointer) noexcept { Uncounted(pointer); }
void operator delete[](void* pointer) noexcept { Uncounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Uncounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Uncounted(pointer); }

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// The number in each name keeps the values distinct, so none overwrites another: WideKey(2) gives
// "value 0" and "value 1" under one key.
std::string WideKey(int values) {
  std::string text = kHeader + "[HKEY_LOCAL_MACHINE\\Wide]\r\n";
  for (int i = 0; i < values; ++i) text += "\"value " + std::to_string(i) + "\"=dword:0000002a\r\n";
  return text;
}

// The root is not counted in `levels`: DeepKey(2) gives the path HKEY_LOCAL_MACHINE\k\k, holding
// one value.
std::string DeepKey(int levels) {
  std::string text = kHeader + "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < levels; ++i) text += "\\k";
  return text + "]\r\n\"v\"=dword:00000001\r\n";
}

void BM_ImportWideKey(benchmark::State& state) {
  const std::string text = WideKey(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Empties the registry inside the timed loop, so that each import creates its values afresh;
    // clearing the previous round's key is therefore part of the time.
    platform::registry::Reset();
    platform::registry::ImportError error;
    if (!platform::registry::ImportText(text, &error)) state.SkipWithError(error.message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  platform::registry::Reset();
}
BENCHMARK(BM_ImportWideKey)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_ExportWideKey(benchmark::State& state) {
  platform::registry::Reset();
  platform::registry::ImportError error;
  // The import is done once, before the loop, so only ExportText is timed.
  if (!platform::registry::ImportText(WideKey(static_cast<int>(state.range(0))), &error)) {
    state.SkipWithError(error.message.c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(platform::registry::ExportText());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  platform::registry::Reset();
}
BENCHMARK(BM_ExportWideKey)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Refused at its line, whatever its depth.
void BM_ImportTooDeepKey(benchmark::State& state) {
  const std::string text = DeepKey(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    platform::registry::ImportError error;
    // Being refused is not enough: an error that names another line fails the benchmark as well.
    if (platform::registry::ImportText(text, &error) || error.line != 3) state.SkipWithError("not refused at line 3");
  }
}
BENCHMARK(BM_ImportTooDeepKey)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ImportAndExportDeepestKey(benchmark::State& state) {
  const std::string text = DeepKey(512);
  for (auto _ : state) {
    platform::registry::Reset();
    platform::registry::ImportError error;
    if (!platform::registry::ImportText(text, &error)) state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(platform::registry::ExportText());
  }
  platform::registry::Reset();
}
BENCHMARK(BM_ImportAndExportDeepestKey)->Unit(benchmark::kMillisecond);

// Listing a wide key's subkeys index by index, as the tool's registry listing does.
void BM_EnumerateWideKey(benchmark::State& state) {
  platform::registry::Reset();
  std::string text = kHeader;
  // Wide appears only as the parent of k0, k1 and so on, and the open below needs it to exist.
  for (int i = 0; i < state.range(0); ++i) text += "[HKEY_LOCAL_MACHINE\\Wide\\k" + std::to_string(i) + "]\r\n";
  platform::registry::ImportError error;
  if (!platform::registry::ImportText(text, &error)) {
    state.SkipWithError(error.message.c_str());
    return;
  }
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_LOCAL_MACHINE, WIDE("Wide"), 0, KEY_READ, &key);
  for (auto _ : state) {
    WCHAR name[256];
    for (DWORD index = 0;; ++index) {
      // The call overwrites this with the length of the name, so it must be set again each time:
      // left at 2 after "k0", it would have no room for "k1" and its terminator, and the loop
      // would end early.
      DWORD length = 256;
      // The index past the last subkey ends the loop, so n subkeys take n + 1 calls.
      if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
  }
  RegCloseKey(key);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  platform::registry::Reset();
}
BENCHMARK(BM_EnumerateWideKey)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

constexpr long long kMegabyte = 1 << 20;

// A machine file whose one value holds `megabytes` MB, as the export writes it; its path.
std::string LargeValueFile(int megabytes) {
  platform::registry::Reset();
  std::vector<BYTE> value(static_cast<std::size_t>(megabytes) * kMegabyte);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<BYTE>(i * 37 + (i >> 16));
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Presets"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExW(key, WIDE("Default"), 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
  RegCloseKey(key);
  const std::string path = "/tmp/tarvok-registry-bench-" + std::to_string(getpid()) + ".reg";
  std::ofstream file(path, std::ios::binary);
  platform::registry::ExportText("", [&](std::string_view piece) { return static_cast<bool>(file.write(piece.data(), static_cast<std::streamsize>(piece.size()))); });
  platform::registry::Reset();
  return path;
}

void ReportPeak(benchmark::State& state, long long peak, long long text) {
  const long long value = state.range(0) * kMegabyte;
  state.counters["value_mb"] = static_cast<double>(value) / kMegabyte;
  state.counters["text_mb"] = static_cast<double>(text) / kMegabyte;
  state.counters["peak_heap_mb"] = static_cast<double>(peak) / kMegabyte;
  state.counters["peak_over_value"] = static_cast<double>(peak) / static_cast<double>(value);
}

void BM_ImportLargeValueFromFile(benchmark::State& state) {
  const std::string path = LargeValueFile(static_cast<int>(state.range(0)));
  std::ifstream sized(path, std::ios::binary | std::ios::ate);
  const long long text = sized.tellg();
  long long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    platform::registry::Reset();
    const long long before = heapInUse.load();
    ResetPeak();
    state.ResumeTiming();
    platform::registry::ImportError error;
    if (!platform::registry::ImportFile(path, &error)) state.SkipWithError(error.message.c_str());
    peak = std::max(peak, heapPeak.load() - before);
  }
  ReportPeak(state, peak, text);
  platform::registry::Reset();
  std::remove(path.c_str());
}
BENCHMARK(BM_ImportLargeValueFromFile)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportLargeValueToFile(benchmark::State& state) {
  const std::string path = LargeValueFile(static_cast<int>(state.range(0)));
  platform::registry::ImportError error;
  if (!platform::registry::ImportFile(path, &error)) {
    state.SkipWithError(error.message.c_str());
    return;
  }
  long long peak = 0, text = 0;
  for (auto _ : state) {
    const long long before = heapInUse.load();
    ResetPeak();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    text = 0;
    platform::registry::ExportText("", [&](std::string_view piece) {
      text += static_cast<long long>(piece.size());
      return static_cast<bool>(file.write(piece.data(), static_cast<std::streamsize>(piece.size())));
    });
    peak = std::max(peak, heapPeak.load() - before);
  }
  ReportPeak(state, peak, text);
  platform::registry::Reset();
  std::remove(path.c_str());
}
BENCHMARK(BM_ExportLargeValueToFile)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
