/*
 * Gathers peak, energy and load figures in the audio callback and hands them window by window to
 * the control thread. The callback brackets its measuring with BeginPeriod and EndPeriod, while
 * the control thread alternates Close and Take. The two sides share two banks and two counters:
 * window says which bank to fill, entered says which window the callback last finished a period
 * in. A bank changes hands only through these counters, so the figures themselves need no ordering
 * of their own.
 */
#include "tools/live/live_meters.h"

#include <algorithm>
#include <cmath>

namespace tarvok {
namespace {

// The callback is each figure's only writer: a load and a store, never a read-modify-write loop.
template <typename T, typename V>
void Add(std::atomic<T>& figure, V amount) {
  figure.store(static_cast<T>(figure.load(std::memory_order_relaxed) + amount), std::memory_order_relaxed);
}

}  // namespace

void LiveMeters::BeginPeriod() {
  // current starts with all bits set, so the very first period counts as a new window too and
  // clears its bank.
  const uint64_t opened = window.load(std::memory_order_acquire);
  if (opened == current) return;
  // A new window: its bank was read by the control thread before it opened the window.
  filling = &banks[opened & 1];
  for (int c = 0; c < kMostChannels; ++c) {
    const auto i = static_cast<size_t>(c);
    filling->inPeak[i].store(0, std::memory_order_relaxed);
    filling->outPeak[i].store(0, std::memory_order_relaxed);
    filling->inSquares[i].store(0, std::memory_order_relaxed);
    filling->outSquares[i].store(0, std::memory_order_relaxed);
  }
  filling->periods.store(0, std::memory_order_relaxed);
  filling->frames.store(0, std::memory_order_relaxed);
  filling->busyNanos.store(0, std::memory_order_relaxed);
  filling->periodNanos.store(0, std::memory_order_relaxed);
  filling->maxPpm.store(0, std::memory_order_relaxed);
  current = opened;
}

void LiveMeters::Measure(std::atomic<float>& peak, std::atomic<double>& squares, const float* samples,
                         uint32_t frames) {
  // Carries on from the bank's peak, so the maximum spans all periods of the window; the squares
  // are summed locally and stored once per call.
  float largest = peak.load(std::memory_order_relaxed);
  double sum = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    largest = std::max(largest, std::fabs(samples[i]));
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  peak.store(largest, std::memory_order_relaxed);
  Add(squares, sum);
}

// channel must be below kMostChannels, as it indexes the bank directly.
void LiveMeters::Input(int channel, const float* samples, uint32_t frames) {
  const auto c = static_cast<size_t>(channel);
  Measure(filling->inPeak[c], filling->inSquares[c], samples, frames);
}

void LiveMeters::Output(int channel, const float* samples, uint32_t frames) {
  const auto c = static_cast<size_t>(channel);
  Measure(filling->outPeak[c], filling->outSquares[c], samples, frames);
}

void LiveMeters::Load(int64_t busyNanos, int64_t periodNanos, uint32_t frames) {
  Add(filling->periods, 1);
  Add(filling->frames, frames);
  Add(filling->busyNanos, busyNanos);
  Add(filling->periodNanos, periodNanos);
  // A period of 10 ms with 2 ms of work gives 200000 millionths, which Take turns into 0.2.
  const int64_t ppm = periodNanos > 0 ? busyNanos * 1000000 / periodNanos : 0;
  if (ppm > filling->maxPpm.load(std::memory_order_relaxed)) filling->maxPpm.store(ppm, std::memory_order_relaxed);
}

// The release pairs with the acquire in Take: a reader that sees this window number also sees what
// was stored in the earlier bank.
void LiveMeters::EndPeriod() { entered.store(current, std::memory_order_release); }

void LiveMeters::Close() {
  // Going from window 4 to 5 moves the callback to bank 1 and leaves bank 0 to be read. Opening 6
  // before that would make the callback clear bank 0 under the reader.
  if (closed) return;
  window.store(window.load(std::memory_order_relaxed) + 1, std::memory_order_release);  // this thread is its only writer
  closed = true;
}

bool LiveMeters::Take(int channels, Window& taken) {
  const uint64_t opened = window.load(std::memory_order_relaxed);
  if (!closed || entered.load(std::memory_order_acquire) != opened) return false;
  // The callback has finished a period of the window opened last, so it is done with the bank of
  // the window before.
  const Bank& done = banks[(opened + 1) & 1];
  taken.periods = done.periods.load(std::memory_order_relaxed);
  taken.frames = done.frames.load(std::memory_order_relaxed);
  const int64_t periodNanos = done.periodNanos.load(std::memory_order_relaxed);
  // The mean weighs periods by their length: total work over total time, not an average of ratios.
  taken.loadMean = periodNanos > 0 ? static_cast<double>(done.busyNanos.load(std::memory_order_relaxed)) / periodNanos : 0;
  taken.loadMax = static_cast<double>(done.maxPpm.load(std::memory_order_relaxed)) / 1e6;
  taken.in.assign(static_cast<size_t>(channels), {});
  taken.out.assign(static_cast<size_t>(channels), {});
  const double frames = static_cast<double>(taken.frames);
  for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
    taken.in[c] = {done.inPeak[c].load(std::memory_order_relaxed),
                   frames > 0 ? std::sqrt(done.inSquares[c].load(std::memory_order_relaxed) / frames) : 0};
    taken.out[c] = {done.outPeak[c].load(std::memory_order_relaxed),
                    frames > 0 ? std::sqrt(done.outSquares[c].load(std::memory_order_relaxed) / frames) : 0};
  }
  // Cleared only after the last read, since this is what lets Close hand the bank back to the
  // callback.
  closed = false;
  return true;
}

}  // namespace tarvok
