// What the live callback measures for the panel's Live page: per channel the peak and the sum of
// squares of its input and output, and the callback's load, over windows of a few hundred
// milliseconds that the control thread takes.
//
// Threading: one writer, the process callback, which only loads and stores atomics (no lock, no
// allocation, no wait); one reader, the control thread. The figures are kept in two banks: the
// callback fills the bank of the window the control thread opened last. The control thread closes
// a window by opening the next, and reads the closed window's bank once the callback has finished
// a period in the new one (so it no longer writes the old bank); the callback clears a bank only
// when a window after that opens, which the control thread does only after reading it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tarvok {

class LiveMeters {
 public:
  static constexpr int kMostChannels = 64;

  // The callback's side. BeginPeriod first, then the levels and the load, then EndPeriod.
  void BeginPeriod();
  void Input(int channel, const float* samples, uint32_t frames);
  void Output(int channel, const float* samples, uint32_t frames);
  void Load(int64_t busyNanos, int64_t periodNanos, uint32_t frames);
  void EndPeriod();

  // The control thread's side.
  struct Level {
    double peak = 0;  // largest magnitude (1.0 is full scale)
    double rms = 0;
  };
  struct Window {
    uint64_t periods = 0;      // processed in the window
    uint64_t frames = 0;
    double loadMean = 0;       // time in the callback's work over the periods' time
    double loadMax = 0;        // the largest share of one period
    std::vector<Level> in, out;  // per channel
  };
  // Ends the window being filled and opens the next; nothing while the one closed before has not
  // been taken.
  void Close();
  // The window closed last, once the callback has moved on from it (a period has run since the
  // close); false while it has not, or when it was taken already.
  bool Take(int channels, Window& window);

 private:
  struct Bank {
    std::array<std::atomic<float>, kMostChannels> inPeak{}, outPeak{};
    std::array<std::atomic<double>, kMostChannels> inSquares{}, outSquares{};
    std::atomic<uint64_t> periods{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> busyNanos{0};
    std::atomic<int64_t> periodNanos{0};
    std::atomic<int64_t> maxPpm{0};  // the largest share of a period, in millionths
  };
  static_assert(std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free &&
                std::atomic<uint64_t>::is_always_lock_free);

  static void Measure(std::atomic<float>& peak, std::atomic<double>& squares, const float* samples, uint32_t frames);

  std::array<Bank, 2> banks;
  std::atomic<uint64_t> window{0};   // opened by the control thread: the callback fills banks[window & 1]
  std::atomic<uint64_t> entered{0};  // the window of the callback's last finished period
  uint64_t current = ~uint64_t{0};   // the callback's own: the window it is filling
  Bank* filling = &banks[0];         // the callback's own
  bool closed = false;               // the control thread's own: a window is closed and not taken
};

}  // namespace tarvok
