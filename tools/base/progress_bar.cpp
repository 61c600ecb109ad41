/*
 * Keeps one bar on one terminal line: a carriage return makes each redraw overwrite the last, and
 * `drawn` tells Finish, which the destructor also calls, whether there is anything to wipe.
 */
#include "tools/base/progress_bar.h"

#include <unistd.h>

#include <cstdio>

namespace tarvok {

ProgressBar::ProgressBar(std::string text, int64_t totalUnits, bool worthShowing)
    : label(std::move(text)), total(totalUnits), active(worthShowing && total > 0 && ::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(int64_t done) {
  if (!active) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
  lastDraw = now;
  constexpr int kWidth = 40;
  // Capping at 1 keeps kWidth - filled from going negative, which as a size_t would be enormous.
  // With 30 of 80 units done, 0.375 gives 15 marks and 37%.
  const double fraction = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), bar.c_str(), static_cast<int>(fraction * 100.0));
  std::fflush(stderr);
  drawn = true;
}

void ProgressBar::Finish() {
  if (!drawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn = false;
}

}  // namespace tarvok
