// The endpoint monitor: property key names, resolving the device id from emulated endpoints,
// and the two status values reported through EndpointMonitor and its RegistryKeyWatcher.
#include "apo/settings/endpoint_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apo/settings/endpoint_device_id.h"
#include "apo/settings/preset_store.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "platform/registry.h"
#include "platform/testing.h"
#include "settings_test_registry.h"

namespace {

using settings_test::WritableKey;

// The letters are in lower case, so Upper yields a different spelling of the same GUID.
constexpr const WCHAR* kGuidA = WIDE("{6c1b2a40-9e3f-4d21-8a77-0f5e3c2b1a90}");
constexpr const WCHAR* kGuidB = WIDE("{0a9b8c7d-1e2f-4a3b-9c4d-5e6f7a8b9c0d}");
constexpr const WCHAR* kGuidC = WIDE("{f1e2d3c4-b5a6-4978-8a9b-0c1d2e3f4a5b}");

// Changes ASCII letters only, which covers the hexadecimal digits; braces, dashes and decimal
// digits stay as they are.
WideString Upper(WideString text) {
  for (WCHAR& c : text) {
    if (c >= WIDE('a') && c <= WIDE('z')) c = static_cast<WCHAR>(c - WIDE('a') + WIDE('A'));
  }
  return text;
}

// The id has two braced parts, a fixed prefix and the GUID. The second part names the endpoint's
// registry key.
WideString DeviceId(const WideString& guid) { return WIDE("{0.0.0.00000000}.") + guid; }

WideString FxPropertiesPath(const WideString& guid) {
  return WideString(platform::devices::kRenderEndpointsPath) + WIDE("\\") + guid + WIDE("\\FxProperties");
}

// Starts with an empty string, because the formatter appends to what is already there.
WideString Name(const PROPERTYKEY& key) {
  WideString name;
  FormatPropertyKeyName(key, &name);
  return name;
}

// Records the flags one value watcher reports.
class FlagRecorder : public EndpointFlagListener {
 public:
  // The first report arrives on the thread that calls Start and later ones on the monitor's own
  // thread, so the list needs the lock.
  void OnFlagChanged(bool flag) override {
    std::lock_guard lock(mutex_);
    flags_.push_back(flag);
    changed_.notify_all();
  }
  // Waits for a total since the recorder was made, not for that many new reports, so earlier ones
  // count at once. Returns false when the timeout, given in seconds, runs out first.
  bool WaitForReports(size_t count, double timeout = 5.0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                             [&] { return flags_.size() >= count; });
  }
  // Returns a copy, which the caller can examine while further reports come in.
  std::vector<bool> Flags() {
    std::lock_guard lock(mutex_);
    return flags_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> flags_;
};

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::registry::Reset(); }
  void TearDown() override {
    // The store is given up before the registry it reads from is emptied.
    if (endpointStore != nullptr) endpointStore->Release();
    platform::registry::Reset();
  }

  // The endpoint property store the effect is given: a store that carries `guid` as the
  // endpoint GUID, kept apart from the device service's own endpoint keys.
  IPropertyStore* EndpointProperties(const WideString& guid) {
    // Only one store is held at a time. A pointer returned by an earlier call must not be used
    // after the next one.
    if (endpointStore != nullptr) {
      endpointStore->Release();
      endpointStore = nullptr;
    }
    const WideString path = WIDE("SOFTWARE\\TarvokTest\\EndpointProperties");
    WritableKey key(path);
    // The store finds a property under the value name derived from its key, so the GUID has to be
    // written under exactly that name.
    key.SetString(platform::PropertyKeyValueName(PKEY_AudioEndpoint_GUID), guid);
    EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, path, STGM_READ, &endpointStore),
              S_OK);
    return endpointStore;
  }

  // The fixture owns this reference; tests use the pointer without releasing it.
  IPropertyStore* endpointStore = nullptr;
};

TEST(FormatPropertyKeyName, SpellsTheRegistryValueName) {
  EXPECT_EQ(Name(PKEY_AudioEndpoint_GUID), WIDE("{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4"));
  EXPECT_EQ(Name(kSpeakerModeKey), WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6"));
  EXPECT_EQ(Name(kBypassRequestKey), WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26"));
  EXPECT_EQ(Name(kPresetPropertyKey), WIDE("{321916e4-8ccb-47bd-930b-3faa1e517490},0"));
  // Small numbers show the zero padding: 1 is spelled 00000001, and the final eight bytes are
  // split into 0001 and 020304050607. The number after the comma is unpadded decimal, tried here
  // with the largest 32-bit value.
  const PROPERTYKEY leadingZeros = {{0x00000001, 0x0002, 0x0003, {0, 1, 2, 3, 4, 5, 6, 7}}, 4294967295u};
  EXPECT_EQ(Name(leadingZeros), WIDE("{00000001-0002-0003-0001-020304050607},4294967295"));
  // The same spelling as the platform's property stores use.
  EXPECT_EQ(Name(leadingZeros), platform::PropertyKeyValueName(leadingZeros));
}

TEST(FormatPropertyKeyName, AppendsAndIgnoresANullString) {
  WideString name = WIDE("x");
  FormatPropertyKeyName(kSpeakerModeKey, &name);
  EXPECT_EQ(name, WIDE("x{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6"));
  FormatPropertyKeyName(kSpeakerModeKey, nullptr);  // must not crash
}

TEST_F(EndpointTest, ResolvesTheActiveEndpointWithTheSameGuidIgnoringCase) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidB));
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidC));
  // The wanted endpoint was added between two others, so picking simply the first or the last
  // would fail. The result carries the GUID as the endpoint spells it, not in the upper case of
  // the store.
  EXPECT_EQ(ResolveEndpointDeviceId(EndpointProperties(Upper(kGuidA))), DeviceId(kGuidA));
}

TEST_F(EndpointTest, InactiveEndpointsAreSkipped) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA, DEVICE_STATE_DISABLED));
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidB, DEVICE_STATE_UNPLUGGED));
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidC));
  // An endpoint with this GUID exists but is disabled, so a matching GUID alone is not enough for
  // an id.
  EXPECT_EQ(ResolveEndpointDeviceId(EndpointProperties(kGuidA)), WIDE(""));
  EXPECT_EQ(ResolveEndpointDeviceId(EndpointProperties(kGuidC)), DeviceId(kGuidC));
}

TEST_F(EndpointTest, NoIdWithoutAStoreAGuidOrAMatch) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  EXPECT_EQ(ResolveEndpointDeviceId(nullptr), WIDE(""));
  EXPECT_EQ(ResolveEndpointDeviceId(EndpointProperties(kGuidB)), WIDE(""));  // no such endpoint
  // A GUID property that is not a string.
  WritableKey key(WIDE("SOFTWARE\\TarvokTest\\EndpointProperties"));
  // Writes to the key that the store opened above reads from, so the same store now presents a
  // number where a string is expected.
  key.SetDword(platform::PropertyKeyValueName(PKEY_AudioEndpoint_GUID), 1);
  EXPECT_EQ(ResolveEndpointDeviceId(endpointStore), WIDE(""));
  key.Delete(platform::PropertyKeyValueName(PKEY_AudioEndpoint_GUID));
  EXPECT_EQ(ResolveEndpointDeviceId(endpointStore), WIDE(""));
}

TEST(EndpointMonitorKey, DeviceIdNamesTheFxPropertiesKey) {
  struct Row {
    WideString id;
    WideString path;  // empty: no watcher
  };
  // The braced text that ends the id names the key, with or without a prefix before it. An id
  // without a brace, or with nothing after its final one, gives neither a path nor a watcher.
  const Row rows[] = {
      {DeviceId(kGuidA), FxPropertiesPath(kGuidA)},
      {WIDE("{abc}"), FxPropertiesPath(WIDE("{abc}"))},
      {WIDE(""), WIDE("")},
      {WIDE("no brace here"), WIDE("")},
      {WIDE("{0.0.0.00000000}.{"), WIDE("")},
      {WIDE("{"), WIDE("")},
  };
  for (const Row& row : rows) {
    // The monitor is never started here: the path and the watcher are already settled by the
    // constructor.
    EndpointMonitor monitor(row.id, 0.25f);
    EXPECT_EQ(monitor.HasWatcher(), !row.path.empty());
    EXPECT_EQ(monitor.WatchedKeyPath(), row.path);
  }
}

TEST_F(EndpointTest, IdWithoutAUsableBraceGivesNoReports) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  WritableKey fx(FxPropertiesPath(kGuidA));
  // This value would give a report if the monitor somehow found its way to the endpoint, so the
  // empty lists below mean something.
  fx.SetDword(Name(kSpeakerModeKey), 1);
  for (const WideString& id : {WideString(WIDE("0.0.0.00000000")), WideString(WIDE("{0.0.0.00000000}.{"))}) {
    FlagRecorder speaker, bypass;
    SpeakerModeWatcher speakerWatcher(&speaker);
    BypassRequestWatcher bypassWatcher(&bypass);
    // Counted before the monitor exists, so a thread begun by its constructor or by Start would be
    // noticed.
    const long threads = platform::testing::LiveThreads();
    EndpointMonitor monitor(id, 0.25f);
    monitor.AddListener(&speakerWatcher);
    monitor.AddListener(&bypassWatcher);
    monitor.Start();
    EXPECT_EQ(platform::testing::LiveThreads(), threads);
    EXPECT_TRUE(speaker.Flags().empty());
    EXPECT_TRUE(bypass.Flags().empty());
  }
}

// The synchronous report that Start makes, for the values as stored.
TEST_F(EndpointTest, StartReportsBothValuesAsStored) {
  struct Row {
    const char* name;
    std::optional<DWORD> speakerMode;
    std::optional<DWORD> bypassRequest;
    // The expected report of the speaker mode watcher. It is true unless the stored value is
    // exactly 1, so an absent value, 0 and 2 all count as not allowed.
    bool notAllowed;
    // The expected report of the bypass watcher. Only a stored 1 requests the bypass; an absent
    // value, 0 and 2 do not.
    bool bypass;
  };
  const Row rows[] = {
      {"both absent", {}, {}, true, false},
      {"speaker mode 1", 1, {}, false, false},
      {"speaker mode 2", 2, 0, true, false},
      {"speaker mode 0", 0, 0, true, false},
      {"bypass 1", 1, 1, false, true},
      {"bypass 2", 1, 2, false, false},
  };
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the values of the previous row, since a row with an absent value depends on nothing
    // being left. The endpoint goes too and has to be added again.
    platform::registry::Reset();
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
    {
      WritableKey fx(FxPropertiesPath(kGuidA));
      if (row.speakerMode) fx.SetDword(Name(kSpeakerModeKey), *row.speakerMode);
      if (row.bypassRequest) fx.SetDword(Name(kBypassRequestKey), *row.bypassRequest);
    }
    FlagRecorder speaker, bypass;
    SpeakerModeWatcher speakerWatcher(&speaker);
    BypassRequestWatcher bypassWatcher(&bypass);
    EndpointMonitor monitor(DeviceId(kGuidA), 0.25f);
    monitor.AddListener(&speakerWatcher);
    monitor.AddListener(&bypassWatcher);
    monitor.Start();
    // No waiting is needed, because Start makes this report before it returns. Comparing the whole
    // list also checks that each listener was called exactly once.
    EXPECT_EQ(speaker.Flags(), std::vector<bool>{row.notAllowed});
    EXPECT_EQ(bypass.Flags(), std::vector<bool>{row.bypass});
  }
}

TEST_F(EndpointTest, ValuesOfOtherTypesAreReadAsLittleEndianNumbersWhenShort) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  WritableKey fx(FxPropertiesPath(kGuidA));
  // A value shorter than four bytes fills the low end of the number, so a single byte of 1 reads
  // as 1 and requests the bypass although its type is not DWORD.
  const BYTE one[] = {1};
  fx.Set(Name(kBypassRequestKey), REG_BINARY, one, sizeof(one));  // one byte: 1
  fx.SetQword(Name(kSpeakerModeKey), 1);                            // eight bytes: query fails, 0
  FlagRecorder speaker, bypass;
  SpeakerModeWatcher speakerWatcher(&speaker);
  BypassRequestWatcher bypassWatcher(&bypass);
  EndpointMonitor monitor(DeviceId(kGuidA), 0.25f);
  monitor.AddListener(&speakerWatcher);
  monitor.AddListener(&bypassWatcher);
  monitor.Start();
  // The failed query counts as 0 rather than as the stored 1, so the speaker mode is reported as
  // not allowed.
  EXPECT_EQ(speaker.Flags(), std::vector<bool>{true});
  EXPECT_EQ(bypass.Flags(), std::vector<bool>{true});
}

TEST_F(EndpointTest, MissingFxPropertiesKeyReportsNothingAndEndsTheThreads) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  // The endpoint itself remains and its id is well formed, but the key to be watched is gone.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, FxPropertiesPath(kGuidA).c_str());
  FlagRecorder speaker, bypass;
  SpeakerModeWatcher speakerWatcher(&speaker);
  BypassRequestWatcher bypassWatcher(&bypass);
  const long threads = platform::testing::LiveThreads();
  {
    // The inner scope destroys the monitor before the threads are counted again, while the
    // watchers it was given outlive it.
    EndpointMonitor monitor(DeviceId(kGuidA), 0.25f);
    monitor.AddListener(&speakerWatcher);
    monitor.AddListener(&bypassWatcher);
    monitor.Start();
    EXPECT_TRUE(speaker.Flags().empty());
    EXPECT_TRUE(bypass.Flags().empty());
  }
  EXPECT_EQ(platform::testing::LiveThreads(), threads);
}

// After Start, a change of any value in FxProperties (here another effect's property, then the
// bypass request) leads to one report of both values, speaker mode first.
TEST_F(EndpointTest, AnyChangeInFxPropertiesReportsBothValues) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kGuidA));
  WritableKey fx(FxPropertiesPath(kGuidA));
  fx.SetDword(Name(kSpeakerModeKey), 1);
  std::vector<int> order;
  std::mutex orderMutex;
  // Notes its id in a list shared by both listeners and then forwards the flag. With the note made
  // first, a test woken by the recorder finds the matching entry already in the list.
  struct Ordered : EndpointFlagListener {
    Ordered(FlagRecorder* r, std::vector<int>* o, std::mutex* m, int i) : recorder(r), order(o), mutex(m), id(i) {}
    void OnFlagChanged(bool flag) override {
      {
        // Held only for the note, so this callback does not keep the lock while the recorder takes
        // its own.
        std::lock_guard lock(*mutex);
        order->push_back(id);
      }
      recorder->OnFlagChanged(flag);
    }
    FlagRecorder* recorder;
    std::vector<int>* order;
    std::mutex* mutex;
    int id;
  };
  FlagRecorder speaker, bypass;
  Ordered speakerOrdered(&speaker, &order, &orderMutex, 1), bypassOrdered(&bypass, &order, &orderMutex, 2);
  SpeakerModeWatcher speakerWatcher(&speakerOrdered);
  BypassRequestWatcher bypassWatcher(&bypassOrdered);
  // Held by pointer, so the test can destroy the monitor before it examines the order.
  auto monitor = std::make_unique<EndpointMonitor>(DeviceId(kGuidA), 0.25f);
  monitor->AddListener(&speakerWatcher);
  monitor->AddListener(&bypassWatcher);
  monitor->Start();
  ASSERT_EQ(speaker.Flags(), std::vector<bool>{false});

  // The notification is armed by the monitor's own thread; write the unrelated value again
  // (after a quiet period each time) until a report arrives, so that no write falls before it.
  const PROPERTYKEY other = {kPresetPropertySet, 3};
  // Start has already made the first report, so a second one proves that a change was seen. Ten
  // attempts at most keep the test from running on when none arrives.
  for (DWORD i = 0; bypass.Flags().size() < 2 && i < 10; ++i) {
    fx.SetDword(Name(other), i);
    // Returns as soon as the second report is in. The result can be ignored, as the loop condition
    // looks at the count again.
    bypass.WaitForReports(2, 0.75);
  }
  ASSERT_TRUE(bypass.WaitForReports(2));
  // The write concerned another property, so the bypass is reported again with its unchanged
  // value.
  EXPECT_EQ(bypass.Flags()[1], false);

  const size_t before = bypass.Flags().size();
  fx.SetDword(Name(kBypassRequestKey), 1);
  // Reports follow in passes; the one that read the new value reports the bypass.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Looks at the latest flag instead of the number of reports, because a pass caused by the
  // earlier writes may still deliver false.
  while (bypass.Flags().back() != true && std::chrono::steady_clock::now() < deadline) {
    // Waits for one report more than there are now, but only briefly, so the deadline is checked
    // often.
    bypass.WaitForReports(bypass.Flags().size() + 1, 0.05);
  }
  EXPECT_TRUE(bypass.Flags().back());
  EXPECT_GT(bypass.Flags().size(), before);
  monitor.reset();  // no report can be under way while the order is checked
  std::lock_guard lock(orderMutex);
  // Every pass reports both values, speaker mode first.
  ASSERT_EQ(order.size() % 2, 0u);
  // The list must read 1, 2, 1, 2 and so on. The even length checked above keeps the second index
  // of each pair in range.
  for (size_t i = 0; i < order.size(); i += 2) {
    EXPECT_EQ(order[i], 1);
    EXPECT_EQ(order[i + 1], 2);
  }
  EXPECT_EQ(speaker.Flags().size(), bypass.Flags().size());
}

}  // namespace
