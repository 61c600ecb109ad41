// A one-line progress bar on stderr, drawn only when stderr is a terminal and the job is long
// enough to be worth watching; it redraws at most ten times a second and clears itself at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarvok {

class ProgressBar {
 public:
  // `total` units of work; `worthShowing` false keeps it quiet (short jobs).
  ProgressBar(std::string label, int64_t total, bool worthShowing);
  ~ProgressBar();

  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(int64_t done);
  // Removes the bar from the terminal.
  void Finish();

 private:
  std::string label;                                 // what is being done
  int64_t total;                                     // units of the whole job
  bool active;                                       // drawing at all
  bool drawn = false;                                // something is on the line
  std::chrono::steady_clock::time_point lastDraw{};  // throttles redraws
};

}  // namespace tarvok
