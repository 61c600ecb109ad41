// Shared fixtures of the engine suites: what the effect hands its engine, the engine in
// real-time memory as the effect holds it, presets built from tap lists, and the machine it runs
// on (settings and an emulated endpoint, written by the audio engine's machine builder).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apo/engine/chain/preset_slot.h"
#include "apo/engine/control/processing_engine.h"
#include "apo/settings/effect_settings.h"
#include "apo/settings/endpoint_monitor.h"
#include "apo/settings/preset.h"
#include "apo/settings/preset_writer.h"
#include "apo/settings/registry_layout.h"
#include "audio_engine/machine_builder.h"
#include "audio_engine/registry_access.h"
#include "platform/audio_engine.h"
#include "platform/mmdevice.h"
#include "platform/registry.h"

namespace engine_test {

// 1.0 in the convolver's fixed-point scale (and twice full scale for the synthesis).
inline constexpr double kUnityTap = 4194304.0;
inline constexpr int kTaps = 1024;
inline constexpr int kLatency = 64;

inline const WideString kEndpointGuid = WIDE("{5e0d21c4-8a37-4b19-a6f2-93c0d4e1b7a8}");

inline WideString DeviceId() { return WIDE("{0.0.0.00000000}.") + kEndpointGuid; }

struct SettingValue {
  WideString name;
  DWORD value;
};

// Values in the settings key, as the control application writes them.
inline void WriteSettings(const std::vector<SettingValue>& values) {
  for (const SettingValue& v : values) tarvok::WriteSetting(v.name.c_str(), v.value);
}

#if !defined(_WIN32)  // emulated endpoints are the stand-in's
// An active emulated render endpoint whose FxProperties key exists, with the given status
// values (a negative value is left absent).
inline void AddEndpoint(int64_t speakerMode, int64_t bypassRequest) {
  const auto given = [](int64_t value) {
    return value >= 0 ? std::optional<uint32_t>(static_cast<uint32_t>(value)) : std::nullopt;
  };
  ASSERT_TRUE(tarvok::AddEndpoint(kEndpointGuid, given(speakerMode), given(bypassRequest)));
}
#endif

// The endpoint's two status values rewritten, as the system does when the device changes.
inline void WriteEndpointStatus(uint32_t speakerMode, uint32_t bypassRequest) {
  const WideString fx = EndpointFxPropertiesKeyPath(kEndpointGuid);
  tarvok::WriteDword(HKEY_LOCAL_MACHINE, fx, kSpeakerModeValue.Wide(), speakerMode);
  tarvok::WriteDword(HKEY_LOCAL_MACHINE, fx, kBypassRequestValue.Wide(), bypassRequest);
}

// 1024 taps at the convolver's scale from (index, value) pairs, value 1.0 being unity.
inline std::vector<int32_t> Taps(const std::vector<std::pair<int, double>>& points) {
  std::vector<int32_t> taps(kTaps, 0);
  for (const auto& [index, value] : points) taps[index] = static_cast<int32_t>(value * kUnityTap);
  return taps;
}

struct ChannelFilter {
  uint32_t rate;
  std::vector<int32_t> taps;
};

// A preset with records for channels 0 and 1, each with the given filters and gain.
inline Preset MakePreset(const std::vector<ChannelFilter>& left,
                         const std::vector<ChannelFilter>& right, double leftGainDb = 0.0,
                         double rightGainDb = 0.0, double masterDb = 0.0) {
  PresetDescription description;
  description.masterGainCode = MasterGainCodeFromDb(masterDb);
  const std::vector<ChannelFilter>* filters[2] = {&left, &right};
  const double gains[2] = {leftGainDb, rightGainDb};
  for (int c = 0; c < 2; ++c) {
    ChannelDescription channel;
    channel.channel = static_cast<uint8_t>(c);
    channel.gainCode = ChannelGainCodeFromDb(gains[c]);
    for (const ChannelFilter& f : *filters[c]) channel.filters.push_back(MakeFilter(f.rate, f.taps));
    description.channels.push_back(std::move(channel));
  }
  const std::vector<BYTE> bytes = WritePreset(description);
  Preset preset;
  EXPECT_TRUE(preset.ParsePreset(bytes.data(), bytes.size()));
  return preset;
}

// The effect's side of an engine: its preset (builds read it where it stands, so a test may
// replace it between builds) and the rate its format answers report.
struct FakeHost {
  Preset preset;                    // what slot builds read
  std::atomic<UINT32> rate{48000};  // the stream rate reported
};

// Locks the engine's stream as the effect does: its lock checks answer a format question at the
// rate the output format reports, then the engine is handed the locked format.
inline HRESULT LockStream(ProcessingEngine& engine, const FakeHost& host, UINT32 channels, UINT32 maxFrames) {
  engine.OnOutputRateReported(host.rate.load());
  return engine.OnStreamLocked(StreamFormat{host.rate.load(), channels, maxFrames});
}

// The engine in real-time memory, constructed in place, as the effect object keeps it: given
// the host's preset and the rate it reports at construction.
class EngineHolder {
 public:
  explicit EngineHolder(FakeHost* host) {
    EXPECT_EQ(AERT_Allocate(sizeof(ProcessingEngine), &block), S_OK);
    engine = new (block) ProcessingEngine(&host->preset);
    engine->OnOutputRateReported(host->rate.load());
  }
  ~EngineHolder() { Destroy(); }
  EngineHolder(const EngineHolder&) = delete;
  EngineHolder& operator=(const EngineHolder&) = delete;

  void Destroy() {
    if (engine == nullptr) return;
    engine->~ProcessingEngine();
    AERT_Free(block);
    engine = nullptr;
    block = nullptr;
  }
  ProcessingEngine* operator->() const { return engine; }
  ProcessingEngine& operator*() const { return *engine; }
  ProcessingEngine* Get() const { return engine; }

 private:
  void* block = nullptr;               // the real-time block
  ProcessingEngine* engine = nullptr;  // constructed in block
};

// Settings that leave only convolution and delays in the chain, so outputs are exact.
inline void WriteLinearSettings() {
  WriteSettings({{WIDE("TarvokEnabled"), 1},
                 {WIDE("Tarvok3dEnabled"), 0},
                 {WIDE("TarvokAutoVolumeEnabled"), 0},
                 {WIDE("DisableSpeakerModeMonitoring"), 0}});
}

// Interleaved buffer of `frames` frames with one channel column set per frame by `value`.
template <class F>
std::vector<float> Interleaved(UINT32 channels, UINT32 frames, F value) {
  std::vector<float> buffer(static_cast<size_t>(channels) * frames);
  for (UINT32 f = 0; f < frames; ++f) {
    for (UINT32 c = 0; c < channels; ++c) buffer[static_cast<size_t>(f) * channels + c] = value(f, c);
  }
  return buffer;
}

// Runs one buffer through the engine with separate input and output and returns the output.
inline std::vector<float> RunBuffer(ProcessingEngine& engine, std::vector<float> input, UINT32 channels) {
  std::vector<float> output(input.size(), -99.0f);
  engine.Process(output.data(), input.data(), channels,
                 static_cast<UINT32>(input.size() / channels));
  return output;
}

// Runs one buffer in place and returns it.
inline std::vector<float> RunInPlace(ProcessingEngine& engine, std::vector<float> buffer,
                                     UINT32 channels) {
  engine.Process(buffer.data(), buffer.data(), channels,
                 static_cast<UINT32>(buffer.size() / channels));
  return buffer;
}

// The bypass-request and speaker-mode reports, as the endpoint watchers make them.
inline void ReportBypassRequest(ProcessingEngine& engine, bool requested) {
  static_cast<BypassRequestFlagListener&>(engine.Controller()).OnFlagChanged(requested);
}
inline void ReportSpeakerModeNotAllowed(ProcessingEngine& engine, bool notAllowed) {
  static_cast<SpeakerModeFlagListener&>(engine.Controller()).OnFlagChanged(notAllowed);
}

// Re-reads the settings key into the engine's settings object on this thread, as the watcher's
// apply thread does. Only for engines whose watcher could not open the key at Setup.
inline void ApplySettingsKey(ProcessingEngine& engine) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), 0, KEY_READ, &key), ERROR_SUCCESS);
  engine.Settings()->OnKeyChanged(key);
  RegCloseKey(key);
}

// Processes silence until no fade runs, so later buffers show the current slot alone.
inline void Settle(ProcessingEngine& engine, UINT32 channels) {
  std::vector<float> in(static_cast<size_t>(channels) * 512), out(in.size());
  for (int i = 0; i < 17; ++i) {
    std::fill(in.begin(), in.end(), 0.0f);
    engine.Process(out.data(), in.data(), channels, 512);
  }
  ASSERT_EQ(engine.FadeCounter(engine.CurrentSlotIndex()), PresetSlot::kFadeEnd);
}

// Sets the engine up while the settings key does not exist, so its settings watcher stops at
// once; then writes `values` and re-reads them on this thread. Changes made through the key
// afterwards reach the engine only through ApplySettingsKey, deterministically.
inline void SetupWithoutSettingsWatcher(ProcessingEngine& engine, const WideString& deviceId,
                                        const std::vector<SettingValue>& values) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide());
  ASSERT_EQ(engine.Setup(deviceId), S_OK);
  // The watcher's threads open the key when they start, which a busy machine may delay until
  // after the key below is written: they would then apply these and later writes at times of
  // their own. Once they have found no key and ended, nothing but the test applies settings.
  ASSERT_TRUE(engine.Controller().SettingsWatchEnded(60000));
  WriteSettings(values);
  ApplySettingsKey(engine);
}

inline double Db(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace engine_test
