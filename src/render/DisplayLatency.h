#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ORVO {
namespace MediaFoundation {

// How long a presented frame takes from the return of Present to the screen, as the swap chain's
// frame statistics or the device's fence tell it. A renderer that only knows when Present returned
// misses this part of the picture's latency (on the test bed 9-17 ms at 720p), and sound placed
// against the Present time then runs that much ahead of the picture.
//
// The renderer records each Present with the count the swap chain gave it and the time it
// returned; the frame statistics name the last present count the display has shown and when. A
// statistic that names a recorded present gives one sample. The estimate is the median of the
// last kWindow samples, and 0 (unknown) before kMinSamples of them. Samples that cannot be a
// latency (before the Present returned, beyond kMaxSample) are not counted: a platform that fills
// the statistics with something else must not move the sound.
//
// Times are 100-ns ticks on one clock of the caller's choice. Pure logic, not thread-safe: the
// renderer's lock serialises every call.
class DisplayLatency {
 public:
  static constexpr size_t kRecorded = 16;
  static constexpr size_t kWindow = 31;
  static constexpr size_t kMinSamples = 3;
  static constexpr int64_t kMaxSample = 5000000;  // 500 ms

  void onPresent(uint32_t presentCount, int64_t presentedAt);
  // Returns true when a new sample was taken.
  bool onStatistics(uint32_t presentCount, int64_t shownAt);
  // A latency measured another way (the device's fence): counted the same, within 0..kMaxSample.
  bool addSample(int64_t latency);
  int64_t estimate() const;
  size_t samples() const { return m_sampleCount; }
  // A new swap chain or device: its counts start again.
  void reset();

 private:
  struct Present {
    uint32_t count = 0;
    int64_t at = 0;
    bool used = true;  // sampled already, or an empty slot
  };
  std::array<Present, kRecorded> m_presents{};
  size_t m_nextPresent = 0;
  std::array<int64_t, kWindow> m_samples{};
  size_t m_sampleCount = 0;
  size_t m_nextSample = 0;
};

}  // namespace MediaFoundation
}  // namespace ORVO
