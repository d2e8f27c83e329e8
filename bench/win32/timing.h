#pragma once
// Timing for the Win32 benchmarks: a clock, medians, and one line of result
// for a measurement beside its peer.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quorvane::bench {

[[nodiscard]] inline double seconds_now() noexcept {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(frequency.QuadPart);
}

[[nodiscard]] inline double median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 != 0 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

// Prints the medians, the ratio and whether it is within the target; true when it is.
inline bool report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer,
                   const char* peer_name, double target_ratio) {
  const double ours_median = median(ours);
  const double peer_median = median(peer);
  const double ratio = peer_median > 0 ? ours_median / peer_median : 0.0;
  const bool within = ratio <= target_ratio;
  std::printf("%-28s %9.1f ms   %-34s %9.1f ms   ratio %.3f (target <= %.2f) %s   [%zu runs each]\n", what,
              ours_median * 1e3, peer_name, peer_median * 1e3, ratio, target_ratio, within ? "ok" : "OVER",
              ours.size());
  return within;
}

}  // namespace quorvane::bench
