// When a setting change or an endpoint report rebuilds the slots: each listener operation in
// each state that matters, and whether it publishes a new slot.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

// Puts an engine into a chosen state, makes one change and compares the current slot index from
// before and after: a different index means a new slot was published. Establish turns a starting
// state into registry values and endpoint reports, and a table row names the change, the expected
// rebuild and the switches the engine must then report. Two further tests cover a switch stored
// during bypass until a later rebuild picks it up, and several threads asking for rebuilds at once
// under a probe that counts overlaps. The registry outlives an engine, so it is reset before a new
// starting state is written.
struct InitialState {
  DWORD enabled = 1;
  DWORD threeD = 1;
  DWORD autoVolume = 1;
  DWORD soundTarget = 0xFFFFFFFF;
  DWORD disableMonitoring = 0;
  bool speakerModeNotAllowed = false;
  bool bypassRequest = false;
};

enum class Op { Setting, SpeakerModeReport, BypassReport };

// What the engine's own accessors must return after the change. They are expected to follow it
// even when no slot is rebuilt.
struct Flags {
  bool enabled, threeD, autoVolume, speakerModeOk, bypassRequested;
};

struct RuleCase {
  const char* name;
  InitialState initial;
  Op op;
  // Null in the rows that make a report, which read only the value.
  const WCHAR* setting;     // for Op::Setting
  DWORD value;              // the setting's new value, or the report (0/1)
  bool rebuilds;
  Flags after;
};

// Starts from the defaults, an engine that processes with 3D and automatic volume on, so a case
// spells out only what differs.
InitialState State(std::function<void(InitialState&)> change) {
  InitialState s;
  change(s);
  return s;
}

class EngineSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    host.preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.5}})}});
  }

  void Establish(ProcessingEngine& engine, const InitialState& s) {
    SetupWithoutSettingsWatcher(engine, WIDE(""),
                                {{WIDE("TarvokEnabled"), s.enabled},
                                 {WIDE("Tarvok3dEnabled"), s.threeD},
                                 {WIDE("TarvokAutoVolumeEnabled"), s.autoVolume},
                                 {WIDE("3DSoundTarget"), s.soundTarget},
                                 {WIDE("DisableSpeakerModeMonitoring"), s.disableMonitoring}});
    // The reports come after the settings because the monitoring setting decides whether a speaker
    // mode report counts: with monitoring disabled the flag stays at allowed.
    ReportSpeakerModeNotAllowed(engine, s.speakerModeNotAllowed);
    ReportBypassRequest(engine, s.bypassRequest);
    // Last, so that the slots published by the setup and the reports are behind the engine before
    // a test notes its index.
    Settle(engine, 2);
  }

  FakeHost host;
};

// The rows follow one rule. The engine processes while it is enabled, the speaker mode allows it
// and no bypass is requested, and a change that flips this result rebuilds. The 3D and automatic
// volume switches rebuild only while processing; a sound target rebuilds whenever its value
// changes, even in bypass or with 3D off. For example, enabling while the speaker mode forbids
// goes from bypass to bypass, so the index stays.
TEST_F(EngineSettingsTest, RebuildRule) {
  const auto disabled = State([](InitialState& s) { s.enabled = 0; });
  const auto forbidden = State([](InitialState& s) { s.speakerModeNotAllowed = true; });
  const auto unmonitored = State([](InitialState& s) { s.disableMonitoring = 1; });
  const auto requested = State([](InitialState& s) { s.bypassRequest = true; });
  // Disabling monitoring also sets the speaker mode flag back to allowed. From the forbidden state
  // that turns bypass into processing, hence a rebuild; from the allowed state nothing flips.
  const RuleCase cases[] = {
      {"disable while processing", {}, Op::Setting, WIDE("TarvokEnabled"), 0, true,
       {false, true, true, true, false}},
      {"enable while the speaker mode forbids", State([](InitialState& s) {
         s.enabled = 0;
         s.speakerModeNotAllowed = true;
       }),
       Op::Setting, WIDE("TarvokEnabled"), 1, false, {true, true, true, false, false}},
      {"disable while a bypass is requested", requested, Op::Setting, WIDE("TarvokEnabled"), 0, false,
       {false, true, true, true, true}},
      {"enabled value 2 counts as the same switch", {}, Op::Setting, WIDE("TarvokEnabled"), 2, false,
       {true, true, true, true, false}},
      {"3D off while processing", {}, Op::Setting, WIDE("Tarvok3dEnabled"), 0, true,
       {true, false, true, true, false}},
      {"3D off while bypassed", disabled, Op::Setting, WIDE("Tarvok3dEnabled"), 0, false,
       {false, false, true, true, false}},
      {"auto volume on while bypassed", State([](InitialState& s) {
         s.enabled = 0;
         s.autoVolume = 0;
       }),
       Op::Setting, WIDE("TarvokAutoVolumeEnabled"), 1, false, {false, true, true, true, false}},
      {"auto volume off while processing", {}, Op::Setting, WIDE("TarvokAutoVolumeEnabled"), 0, true,
       {true, true, false, true, false}},
      {"sound target while processing", {}, Op::Setting, WIDE("3DSoundTarget"), 2, true,
       {true, true, true, true, false}},
      {"sound target while bypassed", disabled, Op::Setting, WIDE("3DSoundTarget"), 2, true,
       {false, true, true, true, false}},
      {"sound target while 3D is off", State([](InitialState& s) { s.threeD = 0; }), Op::Setting,
       WIDE("3DSoundTarget"), 3, true, {true, false, true, true, false}},
      {"sound target rewritten with its value", State([](InitialState& s) { s.soundTarget = 2; }),
       Op::Setting, WIDE("3DSoundTarget"), 2, false, {true, true, true, true, false}},
      {"monitoring off while the speaker mode forbids", forbidden, Op::Setting,
       WIDE("DisableSpeakerModeMonitoring"), 1, true, {true, true, true, true, false}},
      {"monitoring off while the speaker mode allows", {}, Op::Setting,
       WIDE("DisableSpeakerModeMonitoring"), 1, false, {true, true, true, true, false}},
      {"monitoring on again keeps the speaker-mode flag", unmonitored, Op::Setting,
       WIDE("DisableSpeakerModeMonitoring"), 0, false, {true, true, true, true, false}},
      {"speaker mode forbids while processing", {}, Op::SpeakerModeReport, nullptr, 1, true,
       {true, true, true, false, false}},
      {"speaker mode report while monitoring is off", unmonitored, Op::SpeakerModeReport, nullptr,
       1, false, {true, true, true, true, false}},
      {"speaker mode allows while disabled", State([](InitialState& s) {
         s.enabled = 0;
         s.speakerModeNotAllowed = true;
       }),
       Op::SpeakerModeReport, nullptr, 0, false, {false, true, true, true, false}},
      {"speaker mode allows again", forbidden, Op::SpeakerModeReport, nullptr, 0, true,
       {true, true, true, true, false}},
      {"bypass request while processing", {}, Op::BypassReport, nullptr, 1, true,
       {true, true, true, true, true}},
      {"bypass request while disabled", disabled, Op::BypassReport, nullptr, 1, false,
       {false, true, true, true, true}},
      {"bypass request withdrawn", requested, Op::BypassReport, nullptr, 0, true,
       {true, true, true, true, false}},
      {"bypass request repeated", requested, Op::BypassReport, nullptr, 1, false,
       {true, true, true, true, true}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::registry::Reset();
    EngineHolder engine(&host);
    Establish(*engine, c.initial);
    const int before = engine->CurrentSlotIndex();
    switch (c.op) {
      case Op::Setting:
        WriteSettings({{c.setting, c.value}});
        ApplySettingsKey(*engine);
        break;
      case Op::SpeakerModeReport:
        ReportSpeakerModeNotAllowed(*engine, c.value != 0);
        break;
      case Op::BypassReport:
        ReportBypassRequest(*engine, c.value != 0);
        break;
    }
    const int after = engine->CurrentSlotIndex();
    // The index alternates between two slots, so this expects exactly one publication: a second
    // one would bring the old index back and read as no rebuild.
    EXPECT_EQ(after != before, c.rebuilds);
    if (c.rebuilds) {
      // No buffer runs between the change and this check, so the new slot's fade still stands at
      // its starting value.
      EXPECT_EQ(engine->FadeCounter(after), 1.0f);
    }
    EXPECT_EQ(engine->Enabled(), c.after.enabled);
    EXPECT_EQ(engine->ThreeDEnabled(), c.after.threeD);
    EXPECT_EQ(engine->AutoVolumeEnabled(), c.after.autoVolume);
    EXPECT_EQ(engine->SpeakerModeOk(), c.after.speakerModeOk);
    EXPECT_EQ(engine->BypassRequested(), c.after.bypassRequested);
  }
}

// A switch changed in bypass is remembered by the engine but not by the slot, which keeps the
// stages it was built with.
TEST_F(EngineSettingsTest, SwitchChangedWhileBypassedTakesEffectAtTheNextRebuild) {
  EngineHolder engine(&host);
  Establish(*engine, State([](InitialState& s) {
              s.enabled = 0;
              s.autoVolume = 0;
            }));
  const int bypassedIndex = engine->CurrentSlotIndex();
  WriteSettings({{WIDE("TarvokAutoVolumeEnabled"), 1}});
  ApplySettingsKey(*engine);
  ASSERT_EQ(engine->CurrentSlotIndex(), bypassedIndex);
  EXPECT_FALSE(engine->Slot(bypassedIndex)->autoVolumeActive);

  // Enabling flips bypass to processing and so rebuilds. The new slot takes the switches as they
  // are now: automatic volume from the write above, 3D from the defaults.
  WriteSettings({{WIDE("TarvokEnabled"), 1}});
  ApplySettingsKey(*engine);
  const PresetSlot* slot = engine->Slot(engine->CurrentSlotIndex());
  ASSERT_NE(engine->CurrentSlotIndex(), bypassedIndex);
  EXPECT_TRUE(slot->autoVolumeActive);
  EXPECT_TRUE(slot->threeDActive);
  EXPECT_TRUE(slot->convolutionActive);
}

// ApplySettings as a whole runs on one thread at a time: every call publishes its own slot,
// and the preparations of two calls never overlap.
class OverlapWatchingProbe final : public BuildProbe {
 public:
  void BeforeFilters(const BuildRequest&) override {
    // fetch_add returns the count before this build, so adding one includes it.
    const int inside = active.fetch_add(1) + 1;
    int seen = maxActive.load();
    // Raises the maximum without losing a higher value from another thread. A failed exchange
    // reloads seen, and the loop ends once seen is at least inside. With a maximum of 1 and two
    // builds inside, the second one stores 2.
    while (inside > seen && !maxActive.compare_exchange_weak(seen, inside)) {
    }
    // Holds the build inside the counted stretch, so that a second one running at the same time
    // would be caught; the count must drop only afterwards.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    active.fetch_sub(1);
  }
  std::atomic<int> active{0};     // builds under way
  std::atomic<int> maxActive{0};  // most builds ever under way at once
};

TEST_F(EngineSettingsTest, ConcurrentApplicationsAreSerialised) {
  OverlapWatchingProbe watching;  // outlives the engine
  EngineHolder engine(&host);
  engine->SetBuildProbe(&watching);
  Establish(*engine, State([](InitialState& s) { s.threeD = 0; }));
  // Drops what the builds during Establish recorded, so the final value speaks for the concurrent
  // calls alone.
  watching.maxActive.store(0);
  const int before = engine->CurrentSlotIndex();

  // Buffers keep flowing, so each build waits for the previous fade rather than for the stream
  // to look stopped.
  std::atomic<bool> stop{false};
  // A fade takes 8191 frames, so it needs 18 buffers of 480 to finish (17 reach only 8160).
  std::thread audio([&] {
    std::vector<float> in(2 * 480), out(2 * 480);
    while (!stop.load()) {
      std::fill(in.begin(), in.end(), 0.1f);
      engine->Process(out.data(), in.data(), 2, 480);
    }
  });

  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 15;  // 60 publications in all: the index ends where it began
  // Holds the threads back until all of them exist, so that their calls compete instead of running
  // one thread after another.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCallsPerThread; ++i) engine->OnSoundTargetChanged();
    });
  }
  go.store(true);
  // The callers are joined before the audio thread is told to stop, because their last builds
  // still need buffers to carry the previous fade to its end.
  for (std::thread& t : threads) t.join();
  stop.store(true);
  audio.join();
  // Exactly 1, not at most 1: the maximum was reset to 0, so this also shows that builds did pass
  // through the probe.
  EXPECT_EQ(watching.maxActive.load(), 1);
  // Sixty flips between two slots return to the start; a single call that published nothing would
  // leave 59 and the other index.
  EXPECT_EQ(engine->CurrentSlotIndex(), before);
}

}  // namespace
