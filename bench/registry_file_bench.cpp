// Registry files at the sizes that used to hurt: one key with 200,000 values (import, export),
// a key path 100,000 levels deep (refused with its line), and the deepest accepted path (512
// levels) imported and exported. Every cost here is meant to grow linearly with the file.
#include <string>

#include <benchmark/benchmark.h>

#include "platform/registry.h"
#include "platform/win32.h"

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

}  // namespace

BENCHMARK_MAIN();
