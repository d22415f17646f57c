#include "render/DisplayLatency.h"

#include <algorithm>

namespace ORVO {
namespace MediaFoundation {

void DisplayLatency::onPresent(uint32_t presentCount, int64_t presentedAt) {
  m_presents[m_nextPresent] = Present{presentCount, presentedAt, false};
  m_nextPresent = (m_nextPresent + 1) % kRecorded;
}

bool DisplayLatency::onStatistics(uint32_t presentCount, int64_t shownAt) {
  for (Present& present : m_presents) {
    if (present.used || present.count != presentCount) continue;
    // Each present gives at most one sample: statistics that still name it later say nothing new.
    present.used = true;
    return addSample(shownAt - present.at);
  }
  return false;
}

bool DisplayLatency::addSample(int64_t latency) {
  if (latency < 0 || latency > kMaxSample) return false;
  m_samples[m_nextSample] = latency;
  m_nextSample = (m_nextSample + 1) % kWindow;
  if (m_sampleCount < kWindow) ++m_sampleCount;
  return true;
}

int64_t DisplayLatency::estimate() const {
  if (m_sampleCount < kMinSamples) return 0;
  std::array<int64_t, kWindow> sorted = m_samples;
  const auto end = sorted.begin() + static_cast<std::ptrdiff_t>(m_sampleCount);
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(m_sampleCount / 2);
  std::nth_element(sorted.begin(), middle, end);
  return *middle;
}

void DisplayLatency::reset() { *this = DisplayLatency(); }

}  // namespace MediaFoundation
}  // namespace ORVO
