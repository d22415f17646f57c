#include <gtest/gtest.h>

#include "render/DisplayLatency.h"

using ORVO::MediaFoundation::DisplayLatency;

namespace {

constexpr int64_t kMs = 10000;

// Presents every 33 ms, statistics a frame behind them, as a swap chain asked right after each
// Present answers.
TEST(DisplayLatencyTest, PairsStatisticsWithTheirPresentAndTakesTheMedian) {
  DisplayLatency latency;
  const int64_t shownAfter[] = {30, 34, 31, 250, 33};  // one frame held up by the system
  for (uint32_t i = 0; i < 6; ++i) {
    latency.onPresent(100 + i, i * 33 * kMs);
    if (i == 0) continue;
    const uint32_t shown = 100 + i - 1;
    EXPECT_TRUE(latency.onStatistics(shown, (i - 1) * 33 * kMs + shownAfter[i - 1] * kMs));
    // Asked again before the display moved on: nothing new to count.
    EXPECT_FALSE(latency.onStatistics(shown, (i - 1) * 33 * kMs + shownAfter[i - 1] * kMs));
    if (latency.samples() < DisplayLatency::kMinSamples) {
      EXPECT_EQ(latency.estimate(), 0);
    }
  }
  EXPECT_EQ(latency.samples(), 5u);
  EXPECT_EQ(latency.estimate(), 33 * kMs);  // the 250 ms frame does not move it

  latency.reset();
  EXPECT_EQ(latency.estimate(), 0);
  EXPECT_FALSE(latency.onStatistics(104, 200 * kMs));  // a count of the old swap chain
}

// A platform whose statistics are not a display time (zeros, another clock, a count it never
// handed out) must not move the sound.
TEST(DisplayLatencyTest, StatisticsThatCannotBeALatencyAreIgnored) {
  DisplayLatency latency;
  for (uint32_t i = 0; i < 8; ++i) latency.onPresent(i, 1000 * kMs + i * 33 * kMs);
  EXPECT_FALSE(latency.onStatistics(0, 0));                          // before the Present returned
  EXPECT_FALSE(latency.onStatistics(1, 1033 * kMs + 600 * kMs));     // beyond any display's latency
  EXPECT_FALSE(latency.onStatistics(42, 1100 * kMs));                // never presented
  EXPECT_EQ(latency.samples(), 0u);
  // Older than the presents kept: its record is gone.
  for (uint32_t i = 8; i < 8 + DisplayLatency::kRecorded; ++i) latency.onPresent(i, 2000 * kMs + i * 33 * kMs);
  EXPECT_FALSE(latency.onStatistics(7, 1300 * kMs));
  EXPECT_EQ(latency.estimate(), 0);
}

}  // namespace
