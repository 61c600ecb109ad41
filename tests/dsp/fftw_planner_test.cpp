#include "apo/dsp/fftw_planner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/partitioned_convolver.h"

namespace {

// Engines of one process build their convolvers and synthesis plans on their own threads at once;
// the shared planner lock keeps FFTW's planner from running twice concurrently.
TEST(FftwPlanner, ConvolversAndSynthesisPlansCanBeMadeOnSeveralThreads) {
  constexpr int kThreads = 4;
  std::atomic<int> working{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&working] {
      if (!CreateSynthesisPlans()) return;
      for (int round = 0; round < 3; ++round) {
        PartitionedConvolver convolver(64, 1024);
        if (!convolver.Initialize()) return;
        std::vector<float> x(200, 0.0f), y(200, 0.0f);
        x[0] = 1.0f;
        convolver.Process(y.data(), x.data(), 1, 200);
        if (std::fabs(y[64] - 1.0f) > 1e-6f) return;
      }
      DestroySynthesisPlans();
      working.fetch_add(1);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(working.load(), kThreads);
}

TEST(FftwPlanner, LockIsOneMutexForTheProcess) {
  EXPECT_EQ(&FftwPlannerMutex(), &FftwPlannerMutex());
  {
    FftwPlannerLock lock;
    EXPECT_FALSE(FftwPlannerMutex().try_lock());
  }
  ASSERT_TRUE(FftwPlannerMutex().try_lock());
  FftwPlannerMutex().unlock();
}

}  // namespace
